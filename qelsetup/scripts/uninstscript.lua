-- Navolo's removal procedure, run by the product's uninstaller (Uninstall.exe) after the settings
-- chunk, in the same Lua state. The host calls QELSE_BeforeInit first, then, once the user has
-- confirmed, QELSE_OnUninstall, QELSE_FeedBack and QELSE_AfterUnintall. The host supplies the
-- user's choices as globals: Vote1Chk to Vote6Chk, tbContact, tbSuggest, ChkUserSetting,
-- ClearUserData, _Uninstall_Path and _UninstallLib.
-- QELSE_BeforeInit and QELSE_OnUninstall return false when the install folder is one the removal
-- must not touch (empty, or a root): nothing has been changed then, and the host runs no further
-- event and tells the user.

local uninstall_script_version = "1.0.2.55"
local stat_module = nil
local stat_copy_path = nil
local work_dir = Lua_ExpandEnv("%TMP%")
local service_exe = "NvSS.exe"
local display_name = "Navolo"
local companion_names = {"Navolo 文件助手", "Navolo 快速启动"}
local version_list = {}

local run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
local run_value = "Navolo"

fsredir = {
  IsNeed = Lua_GetOSVersion() > 5 and Lua_IsWow64() == true,
  Wow64DisableWow64FsRedirection = GLibTab.kernel32:Get("Wow64DisableWow64FsRedirection", "int"),
  Wow64RevertWow64FsRedirection = GLibTab.kernel32:Get("Wow64RevertWow64FsRedirection", "int"),
}
if fsredir.IsNeed then
  fsredir.pOld = RawBuffer.New(4)
  function fsredir:Disable() self.Wow64DisableWow64FsRedirection(self.pOld) end
  function fsredir:Revert() self.Wow64RevertWow64FsRedirection(self.pOld:OffsetGetAsUInt32(0)) end
else
  function fsredir:Disable() end
  function fsredir:Revert() end
end

-- helpers ------------------------------------------------------------------------------------

function GetUnionID()
  global_union_id = tonumber(Lua_RegQuery("HKCU", global_reg_sub_key, "UnionId"))
    or tonumber(Lua_RegQuery("HKLM", global_reg_sub_key, "UnionId")) or 1
  Lua_Logout("union_id=" .. tostring(global_union_id))
end

function CheckPathExist(path)
  local exists = GLibTab.Shlwapi:Get("PathFileExistsW", "int")
  if exists == nil then
    return 0
  end
  return (exists(WString.New(nil, path)))
end

function paht_remove_filename(path)
  return string.match(path, "^(%a:\\.+)\\[^\\]*$") or string.sub(path, 1, 3)
end

-- A folder the removal may delete: a full path below a drive root or a network share. An empty
-- text or a root (a damaged settings chunk, a damaged registry value) would take everything on
-- the drive with it.
local function is_removable_folder(path)
  if type(path) ~= "string" then
    return false
  end
  local trimmed = string.gsub(path, "[\\/]+$", "")
  return string.match(trimmed, "^%a:\\[^\\]") ~= nil or string.match(trimmed, "^\\\\[^\\]+\\[^\\]+\\[^\\]") ~= nil
end

function CreateSubtatModule()
  local module = {}
  local lib = GLibTab[stat_copy_path]
  if lib == nil then
    return module
  end
  module.lib = lib
  local exports = {
    {"stat_init", "bool"}, {"stat_level"}, {"stat_unionid"}, {"stat_appid"}, {"stat_install", "int"},
    {"stat_version_ex"}, {"stat_install_addr"}, {"stat_close"}, {"stat_http_post", "int"},
  }
  for _, export in ipairs(exports) do
    module[export[1]] = lib:Get(export[1], export[2])
  end
  return module
end

function InitSubStat()
  if stat_module == nil or stat_module.stat_init == nil then
    return false
  end
  if not stat_module.stat_init() then
    Lua_Logout("stat_init failed!")
    return false
  end
  stat_module.stat_level(2)
  stat_module.stat_unionid(tonumber(global_union_id))
  stat_module.stat_appid(global_app_id)
  stat_module.stat_install_addr(global_udp_install_uninstall_url, tonumber(global_udp_un_install_port))
  stat_module.stat_version_ex(version_list[1], version_list[2], version_list[3], version_list[4])
  Lua_Logout(global_udp_install_uninstall_url)
  return true
end

function UninstallReport(reason)
  if stat_module == nil or stat_module.stat_install == nil then
    return false
  end
  stat_module.stat_install(2)
  stat_module.stat_http_post(global_Uninstall_PostURL, nil, 0, true)
  stat_module.stat_http_post(global_Uninstall_ReasonURL, reason, string.len(reason), true)
  Lua_Logout(global_Uninstall_PostURL)
  return true
end

function UninstallService()
  Lua_RegDel("HKCU", "SOFTWARE\\Navolo\\ReplaceSysSearch")
  if Lua_ShellExec("cmd.exe", "/C sc stop nvss") then
    Lua_Logout("/C sc stop nvss")
  end
  if Lua_ShellExec("cmd.exe", "/C sc delete nvss") then
    Lua_Logout("/C sc delete nvss")
  end
end

function DeleteFileAndDirect(path, flag)
  if path == nil then
    return
  end
  if flag then
    Lua_DelFileRecursive(path, function() end)
  else
    Lua_DelFileRecursive(path)
  end
end

-- A text for the reason record: the JSON string escapes for quote, backslash and control
-- characters, so that whatever the user typed gives a valid record.
local function json_text(text)
  return (string.gsub(text, '[%c"\\]', function(c)
    if c == '"' then
      return '\\"'
    elseif c == "\\" then
      return "\\\\"
    end
    return string.format("\\u%04x", string.byte(c))
  end))
end

-- The user's texts as the host gives them; anything that is not a text counts as empty.
local function user_text(value)
  if type(value) == "string" then
    return value
  elseif type(value) == "number" then
    return tostring(value)
  end
  return ""
end

-- Ends every process of this image name; a process that cannot be ended is given up after a
-- few rounds instead of being asked for forever.
local function end_processes(name, format)
  local pid = Lua_GetProcessId(name)
  local rounds = 0
  while pid ~= -1 and rounds < 20 do
    Lua_Logout(string.format(format, pid))
    Lua_TaskKill(pid, nil)
    rounds = rounds + 1
    pid = Lua_GetProcessId(name)
  end
  if pid ~= -1 then
    Lua_Logout(string.format("%s pid:%d could not be ended", name, pid))
  end
end

local function quick_launch(name)
  return string.format("%s\\Microsoft\\Internet Explorer\\Quick Launch\\%s.lnk", "%APPDATA%", name)
end

local function shortcut_names()
  return {global_old_product_name, global_product_name, display_name, companion_names[1], companion_names[2]}
end

local function unpin_from_taskbar(names)
  local helper_path = global_install_path .. "\\func_helper.dll"
  local helper = GLibTab[helper_path]
  if helper == nil then
    Lua_Logout(helper_path .. " not loaded, the taskbar pins are left to the system")
    return
  end
  local unpin = helper:Get("UnpinFromTaskbar", "void")
  if unpin ~= nil then
    for _, name in ipairs(names) do
      unpin(WString.New(nil, quick_launch(name)))
    end
  else
    Lua_Logout("UnpinFromTaskbar not found in " .. helper_path)
  end
  helper:UnLoad()
  GLibTab[helper_path] = nil
end

-- The start-with-Windows value the install wrote, removed only while it starts this product.
local function remove_autostart_entry()
  local command = Lua_RegQuery("HKCU", run_key, run_value)
  if type(command) ~= "string" then
    return
  end
  local program = string.lower(string.gsub(command, '^"', ""))
  local folder = string.lower(global_install_path .. "\\")
  if string.sub(program, 1, string.len(folder)) == folder then
    Lua_RegDel("HKCU", run_key, run_value)
  else
    Lua_Logout("HKCU\\" .. run_key .. "\\" .. run_value .. " starts another program, kept: " .. command)
  end
end

-- The folder the product's folder was made in (the maker's folder under the program files),
-- removed when the product's folder was all it held.
local function remove_empty_parent(path)
  local parent = paht_remove_filename(path)
  if not is_removable_folder(parent) then
    return
  end
  local remove = GLibTab.kernel32:Get("RemoveDirectoryW", "int")
  if remove ~= nil and remove(WString.New(nil, parent)) ~= 0 then
    Lua_Logout("removed the empty folder " .. parent)
  end
end

local function onDeleteError(path, code)
  Lua_Logout(path .. string.format("  delete file failed:%d", code))
  local placeholder = Lua_GetTempFileName(work_dir, "JsZip")
  local tmp = Lua_PathYetAnotherMakeUniqueName(placeholder)
  Lua_Logout(tmp)
  if Lua_MoveFile(path, tmp) then
    Lua_DeleteFileAfterReboot(tmp)
  end
  -- the empty file that reserved the name is not needed once the unique name is known
  if placeholder ~= nil and placeholder ~= tmp then
    Lua_DeleteFileEx(placeholder)
  end
end

-- False, with a log line, when the install folder is one the removal must not touch.
local function check_install_path()
  if is_removable_folder(global_install_path) then
    return true
  end
  Lua_Logout("install path \"" .. tostring(global_install_path) .. "\" is empty or a root folder: nothing is removed")
  return false
end

function doUninstall()
  if not check_install_path() then
    return false
  end
  UninstallService()

  end_processes(service_exe, "Updates pid:%d")
  if Lua_IsWow64() then
    end_processes(global_main_app_name_inner_64, "Updates pid:%d")
  else
    end_processes(global_main_app_name_inner, "Updates pid:%d")
  end
  end_processes("Navolo.exe", "Updates pid:%d")
  end_processes(global_main_app_name, "pid:%d")
  end_processes("NvUserCenter.exe", "pid:%d")

  if string.lower(string.sub(work_dir, 1, 1)) ~= string.lower(string.sub(global_install_path, 1, 1)) then
    work_dir = paht_remove_filename(global_install_path) .. "\\del_reboot"
    Lua_CreateDirectory(work_dir)
  end

  local shell_ext = global_install_path .. "\\NvToolMenuShellExt.dll"
  if Lua_IsWow64() then
    shell_ext = global_install_path .. "\\NvToolMenuShellExt64.dll"
  end
  if Lua_PathFileExists(shell_ext) then
    Lua_RegistDll(shell_ext, "/u /s", false)
    if Lua_DeleteFileEx(shell_ext) ~= true then
      Lua_Logout(shell_ext .. "  Delete Failed!!!")
      local tmp = Lua_PathYetAnotherMakeUniqueName(Lua_GetTempPath() .. "\\sh000001.tmp")
      if Lua_MoveFile(shell_ext, tmp) then
        Lua_DeleteFileAfterReboot(tmp)
      end
    end
  end

  fsredir:Disable()
  Lua_RegVarByCSIDL("DESKTOP", 16)
  for _, name in ipairs({global_old_product_name, global_product_name}) do
    Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", name))
  end

  local names = shortcut_names()
  unpin_from_taskbar(names)
  for _, name in ipairs(names) do
    Lua_Exec(string.format("%s\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\%s.lnk", "%APPDATA%", name),
      "taskbarunpin")
  end
  for _, name in ipairs(names) do
    Lua_DeleteFile(quick_launch(name))
  end

  Lua_RegVarByCSIDL("COMMPROGRAMS", 23)
  for _, name in ipairs({global_old_product_name, global_product_name}) do
    Lua_Exec(string.format("%s\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\StartMenu\\%s.lnk", "%APPDATA%", name),
      "startunpin")
  end
  DeleteFileAndDirect("%COMMPROGRAMS%\\" .. global_old_product_name, true)
  local start_menu_app_dir = "%COMMPROGRAMS%\\" .. global_product_name
  DeleteFileAndDirect(start_menu_app_dir, true)
  Lua_DeleteFile(start_menu_app_dir)
  fsredir:Revert()

  local reg_del_list = {
    {"HKLM", global_reg_sub_key},
    {"HKCU", global_reg_sub_key},
    {"HKLM", global_uninst_sub_key},
  }
  for _, entry in ipairs(reg_del_list) do
    Lua_Logout(entry[1] .. "\\" .. entry[2])
    Lua_RegDel(entry[1], entry[2])
  end
  remove_autostart_entry()

  Lua_DelFileRecursiveEx(global_install_path, onDeleteError)
  remove_empty_parent(global_install_path)

  if work_dir ~= Lua_ExpandEnv("%TMP%") then
    Lua_DelFileRecursive(work_dir)
    Lua_DeleteFileAfterReboot(work_dir)
  end
  return true
end

function doClean()
  if stat_module ~= nil then
    if stat_module.stat_close ~= nil then
      stat_module.stat_close()
    end
    if stat_module.lib ~= nil then
      stat_module.lib:UnLoad()
      GLibTab[stat_copy_path] = nil
    end
  end
  if _UninstallLib ~= nil and _UninstallLib.lib ~= nil then
    _UninstallLib.lib:UnLoad()
  end
  if not ChkUserSetting then
    Lua_RegVarByCSIDL("APPDATA_USER", 26)
    Lua_RegVarByCSIDL("APPDATA_ALLUSER", 35)
  end
  Lua_DeleteFile(_Uninstall_Path)
  if is_removable_folder(global_install_path) then
    Lua_DeleteFileAfterReboot(global_install_path)
  end
  if ClearUserData then
    Lua_DelFileRecursive(string.format("%s\\%s", "%LOCALAPPDATA%", global_localdatapath))
  end
  local t = string.format("%s\\%s", "%TEMP%", "Tarvik\\Navolo")
  Lua_DelFileRecursive(t)
  Lua_DeleteFileAfterReboot(t)
end

function FeedBack()
  local votes = {"Vote1Chk", "Vote2Chk", "Vote3Chk", "Vote4Chk", "Vote5Chk", "Vote6Chk"}
  local mask = 0
  for i, name in ipairs(votes) do
    if _G[name] == nil then
      _G[name] = false
    end
    if _G[name] then
      mask = mask + 2 ^ (i - 1)
    end
  end
  if tbContact == nil and mask == 0 then
    return
  end
  local contact = string.gsub(string.gsub(user_text(tbContact), "/r/n", ""), "%s+", "")
  local suggest = string.gsub(string.gsub(user_text(tbSuggest), "/r/n", ""), "%s+", "")
  tbContact, tbSuggest = contact, suggest
  local uninstreason = string.format('{"uninstreasonid":%d, "uninstsuggest":"%s","contact":"%s"}', mask,
    json_text(suggest), json_text(contact))
  UninstallReport(uninstreason)
end

-- defined for the product's later use; no event calls them

function Sleep(ms)
  GLibTab.Kernel32:Get("Sleep")(ms)
end

function Lua_Sleep(ms)
  lib = GLibTab.Kernel32
  my_Sleep = lib:Get("Sleep")
  my_Sleep(ms)
end

function PathIsDirmpty(path)
  local is_empty = GLibTab.Shlwapi:Get("PathIsDirectoryEmptyW", "bool")
  Lua_Logout(tostring(global_union_id))
  Lua_Logout("---del---")
  Lua_Logout(path)
  Lua_Logout("222")
  return (is_empty(WString.New(nil, path)))
end

function UnSetAssociate()
end

function UnRegeditRightMenu(path, arg)
  local lib = DllManager.Load(path)
  if lib == nil then
    return nil
  end
  local result = lib:Get("DllRegEx", "int")(arg)
  lib:UnLoad()
  return result
end

local function notify_association_changed()
  local notify = GLibTab.shell32:Get("SHChangeNotify", "void")
  notify(134217728, 3, 0, 0)
end

-- events ---------------------------------------------------------------------------------------

function QELSE_BeforeInit()
  Lua_Logout("script_version:" .. uninstall_script_version)
  GetUnionID()
  version_list = {}
  for number in string.gmatch(global_version, "(%d+)|*") do
    version_list[#version_list + 1] = tonumber(number)
  end
  if global_install_path == nil or CheckPathExist(global_install_path) ~= 1 then
    global_install_path = Lua_RegQuery("HKLM", global_uninst_sub_key, "InstallLocation")
  end
  if not check_install_path() then
    return false
  end
  main_app_fullpath = global_install_path .. "\\" .. global_main_app_name_inner
  uninstall_work_dir = paht_remove_filename(Lua_GetModuleFileName())
  if CheckPathExist(global_install_path .. "\\kvstat.dll") == 1 then
    stat_copy_path = uninstall_work_dir .. "\\kvstat.dll"
    Lua_CopyFile(global_install_path .. "\\kvstat.dll", stat_copy_path)
    Lua_CopyFile(global_install_path .. "\\udp_kv.dll", uninstall_work_dir .. "\\udp_kv.dll")
    if CheckPathExist(stat_copy_path) == 1 then
      stat_module = CreateSubtatModule()
      InitSubStat()
    end
  end
  return true
end

function QELSE_OnUninstall()
  return doUninstall()
end

function QELSE_FeedBack()
  Lua_Logout("-----QELSE_FeedBack----")
  FeedBack()
end

function QELSE_AfterUnintall()
  Lua_Logout("-----install----")
  doClean()
end
