-- Install script of the benchmark installer: what the peer installer's script does (unpack the
-- payload, the same registry values and uninstall entry, two Start-menu shortcuts, the
-- uninstaller's files), through the script API. The folder comes from QEL_BENCH_DEST.
global_install_path = os.getenv("QEL_BENCH_DEST") or "C:\\Bench\\Ours"

local app_key = "Software\\Bench\\App"
local uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BenchApp"

function QELSE_BeforeInit() end

function QELSE_BeforeInstall()
  global_install_path = InstallPath
  Lua_CreateDirectory(global_install_path)
end

function QELSE_OnInstall()
  local dir = global_install_path
  if not Lua_UnCompress7z("App.7z", dir, false, nil, function() return 2 end) then
    Lua_Logout("bench: extraction failed\r\n")
    os.exit(1)
  end
  local values = {
    {app_key, "InstallDir", "REG_SZ", dir},
    {app_key, "Version", "REG_SZ", "1.0.0"},
    {app_key, "Build", "REG_DWORD", 4242},
    {uninstall_key, "DisplayName", "REG_SZ", "Bench App"},
    {uninstall_key, "DisplayVersion", "REG_SZ", "1.0.0"},
    {uninstall_key, "Publisher", "REG_SZ", "Bench"},
    {uninstall_key, "InstallLocation", "REG_SZ", dir},
    {uninstall_key, "UninstallString", "REG_SZ", '"' .. dir .. '\\Uninstall.exe"'},
    {uninstall_key, "QuietUninstallString", "REG_SZ", '"' .. dir .. '\\Uninstall.exe" /S'},
    {uninstall_key, "NoModify", "REG_DWORD", 1},
    {uninstall_key, "NoRepair", "REG_DWORD", 1},
  }
  for _, v in ipairs(values) do
    Lua_RegAdd("HKLM", v[1], v[2], v[3], v[4], true)
  end
  Lua_RegVarByCSIDL("COMMPROGRAMS", 23)
  Lua_CreateShortcut(dir .. "\\Program\\bin32\\clock.exe", "%COMMPROGRAMS%\\Bench App\\Bench App.lnk", "", nil)
  Lua_CreateShortcut(dir .. "\\Uninstall.exe", "%COMMPROGRAMS%\\Bench App\\Uninstall.lnk", "", nil)
  Lua_ExtractResource("LUA", "GLOBAL_VAR.LUAC", dir .. "\\Uninst.dar0")
  Lua_ExtractResource("LUA", "UNINSTSCRIPT.LUAC", dir .. "\\Uninst.dar1")
end

function QELSE_BeforeComplete() end
function QELSE_AfterComplete() end
