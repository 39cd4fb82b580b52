-- Settings of the window test installer; a run adjusts them through the environment.
local function env(name)
  local value = os.getenv(name)
  if value == nil or value == "" then return nil end
  return value
end
local function flag(name, default)
  local value = env(name)
  if value == nil then return default end
  return value == "1"
end

global_product_name = "QelTest"
global_version = "1.2.3.4"
global_app_id = 108
global_install_basepath = "Tarvik\\Navolo"
global_main_app_name = "Launched.exe"
global_licence_url = env("QELTEST_LICENCE_URL") or "about:blank"
global_install_path = env("QELTEST_PATH")
global_need_disk_space = env("QELTEST_NEED") or "4096"
BackUpPath = env("QELTEST_BACKUP")
global_show_completewindow = flag("QELTEST_COMPLETE_VIEW", true)
global_startup_check_visable = flag("QELTEST_AUTOSTART_VISIBLE", true)
global_startup_check = flag("QELTEST_AUTOSTART", true)
global_startuseexplorer_level = flag("QELTEST_VIA_EXPLORER", true)
global_start_parameter = env("QELTEST_START_PARAMETER")
