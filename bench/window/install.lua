-- Install script of the window benchmark: unpacks the payload, as the product's script does.
QELSE_OnInstall = function()
  local started = os.clock()
  if not Lua_UnCompress7z("App.7z", InstallPath, false, nil, function() return 2 end) then
    Lua_Logout("bench: extraction failed\r\n")
  end
  Lua_Logout(string.format("bench: extraction took %.2f s of CPU\r\n", os.clock() - started))
end
