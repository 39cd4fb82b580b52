-- Install script of the window test installer: every event reports itself and the globals the
-- window wrote; the environment can make the install take a while.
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
  local ms = tonumber(os.getenv("QELTEST_INSTALL_MS") or "0")
  if ms > 0 then
    GLibTab.kernel32:Get("Sleep")(ms)
  end
end

QELSE_BeforeComplete = function()
  log("event BeforeComplete")
end

QELSE_AfterComplete = function()
  log("event AfterComplete progress=" .. tostring(global_install_progress_pos))
end
