-- Settings of the window benchmark's installer: the bench payload into C:\Bench\Window, no
-- completion view, and a harmless program of the system as the "product" it starts.
global_product_name = "Bench"
global_version = "1.0.0.1"
global_app_id = 108
global_install_basepath = "Bench\\Window"
global_install_path = "C:\\Bench\\Window"
global_main_app_name = "..\\..\\windows\\system32\\hostname.exe"
global_need_disk_space = "0"
global_show_completewindow = false
global_startup_check_visable = true
global_startup_check = true
global_startuseexplorer_level = true
