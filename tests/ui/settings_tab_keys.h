#pragma once
// Every settings tab by its key, in the sidebar's order.
namespace tw::test {

inline constexpr const char* SETTINGS_TAB_KEYS[] = {
    "display_brand",   "display_ui",         "display_security", "service_method",
    "service_barcode", "order_hw",           "order_bag",        "order_pay",
    "order_rules",     "order_cp",           "crm_grade",        "crm_tag",
    "line_uid",        "line_booking",       "line_pay_info",    "line_notify",
    "backup_db",       "backup_photo",       "hotkey",           "print_oncreate",
    "print_receipt",   "print_item_sticker", "print_label",      "about"};

}  // namespace tw::test
