-- Install script of the window test installer: every event reports itself and the globals the
-- window wrote; the environment can hold the install until the test lets it end.
local function log(text)
  Lua_Logout(text .. "\r\n")
end

QELSE_BeforeInit = function()
  log("event BeforeInit")
end

QELSE_BeforeInstall = function()
  log("event BeforeInstall InstallPath=" .. tostring(InstallPath)
      .. " LicenceChk=" .. tostring(LicenceChk)
      .. " DesktopShortcutChk=" .. tostring(DesktopShortcutChk)
      .. " ShouldStartWithWindowsChk=" .. tostring(ShouldStartWithWindowsChk)
      .. " QuickLaunchChk=" .. tostring(QuickLaunchChk))
  global_install_path = InstallPath
end

QELSE_OnInstall = function()
  log("event OnInstall elapse=" .. tostring(global_install_progress_elapse))
  -- the test lets the install end by making this file
  local gate = os.getenv("QELTEST_INSTALL_UNTIL")
  if gate then
    local sleep = GLibTab.kernel32:Get("Sleep")
    while not Lua_PathFileExists(gate) do
      sleep(50)
    end
  end
end

QELSE_BeforeComplete = function()
  log("event BeforeComplete")
end

QELSE_AfterComplete = function()
  log("event AfterComplete progress=" .. tostring(global_install_progress_pos))
end
