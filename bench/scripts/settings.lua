-- Settings of the benchmark installer.
global_product_name = "Bench App"
global_version = "1.0.0.0"
global_app_id = 108
global_enable_ss_install = true
