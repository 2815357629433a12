// The Kernel Menu: a root page of nine items, four of them sub-pages.
#include "kmenu.h"

#include <varda/diag_cmds.h>

namespace {

// Builds a leaf item that runs `fn` when it is chosen. text[0] holds the English label and text[1]
// the Chinese one, the same order every page title in this file uses.
diag_menu_item command(diag_menu_handler fn, const char *en, const char *zh)
{
    diag_menu_item item{};
    item.kind = DIAG_MENU_ITEM_COMMAND;
    item.handler = fn;
    item.text[0] = en;
    item.text[1] = zh;
    return item;
}

// Builds an item that enters `page` instead of calling a handler. Only the address is stored, so
// the page has to live as long as the menu does; the file-scope pages here do.
diag_menu_item opens(diag_menu_page *page, const char *en, const char *zh)
{
    diag_menu_item item{};
    item.kind = DIAG_MENU_ITEM_PAGE;
    item.page = page;
    item.text[0] = en;
    item.text[1] = zh;
    return item;
}

diag_menu_item g_card_items[] = {
    command(cfcard_show, "List file(s) in U-DISK", "主Cfcard文件列表"),
    command(bak_cfcard_show, "List file(s) in U-DISK2", "备Cfcard文件列表"),
};
// Each page gives its two titles, its enter and exit hooks (none on a sub-page), pointers to its
// items, their count and a trailing null. The count has to equal the number of pointers listed,
// here 2.
diag_menu_page g_card_page = {{"U-DISK Content List Submenu", "磁盘文件查询子菜单"},
                              nullptr,
                              nullptr,
                              {&g_card_items[0], &g_card_items[1]},
                              2,
                              nullptr};

diag_menu_item g_eth_items[] = {
    command(eth_package_check, "Check Package", "校验大包的数字签名"),
    command(eth_info_modify, "Set Eth Config", "设置网络环境"),
    command(eth_package_download, "DownLoad Package", "下载大包"),
    command(install_os_through_ethernet_with_check, "Install OS through ethernet interface with integrity check",
            "网络下载大包并数字签名检查后启动"),
    command(install_os_format_hard_disk_with_check, "Install OS Format Hard Disk with integrity check",
            "格式化Cfcard并网络下载大包数字签名校验后启动"),
};
// Five pointers, so the count is 5. An item added to g_eth_items also needs its pointer here and a
// larger count.
diag_menu_page g_eth_page = {{"ethernet submenu", "网络子菜单"},
                             nullptr,
                             nullptr,
                             {&g_eth_items[0], &g_eth_items[1], &g_eth_items[2], &g_eth_items[3], &g_eth_items[4]},
                             5,
                             nullptr};

diag_menu_item g_format_items[] = {
    command(cfcard0_format, "Format CFcard", "格式化CFcard"),
    command(cfcard1_format, "Format CFcard2", "格式化CFcard2"),
};
// Two format commands, one per card, so the count is 2.
diag_menu_page g_format_page = {{"Format CFcard.", "格式化CFcard"},
                                nullptr,
                                nullptr,
                                {&g_format_items[0], &g_format_items[1]},
                                2,
                                nullptr};

diag_menu_item g_boot_items[] = {
    command(startup_package_set, "Modify the boot file", "设置启动大包"),
    command(startup_feat_set, "Modify the feat file", "设置启动Feat"),
    command(startup_config_set, "Modify the config file", "设置启动配置文件"),
    command(startup_patch_set, "Modify the patch file", "设置启动补丁文件"),
    command(startup_patch_clear, "Clear the patch file", "去除启动补丁文件"),
};
// Five boot-setting commands, so the count is 5, kept by the same rule as the other pages.
diag_menu_page g_boot_page = {
    {"Boot Info submenu", "启动设置子菜单"},
    nullptr,
    nullptr,
    {&g_boot_items[0], &g_boot_items[1], &g_boot_items[2], &g_boot_items[3], &g_boot_items[4]},
    5,
    nullptr};

// Four of these items open the sub-pages above and five run commands directly. Their order here is
// the order their pointers take in g_kernel_menu.
diag_menu_item g_root_items[] = {
    opens(&g_card_page, "List file(s) in cfcard.", "查询cfcard中的所有文件"),
    opens(&g_eth_page, "Enter ethernet submenu.", "进入以太网子菜单"),
    command(debug_log_download, "Download debug log.", "下载调试日志"),
    command(passwd_modify, "Change password.", "修改密码"),
    command(clear_menu_Passwd, "Clear password.", "清除密码"),
    command(clear_console_passwd, "Clear password for console user.", "清除console口密码"),
    opens(&g_format_page, "CFcard Format Submenu.", "格式化CFcard子菜单"),
    opens(&g_boot_page, "Set boot file and path.", "设置启动文件和路径"),
    command(menu_reboot, "Reboot.", "重启设备"),
};

}  // namespace

extern "C" {

// The only page with hooks, kernel_menu_on_enter and kernel_menu_on_exit. C linkage leaves its
// name unmangled for C code that refers to it. Nine pointers, so the count is 9.
diag_menu_page g_kernel_menu = {{"Kernel Menu", "内核菜单"},
                                kernel_menu_on_enter,
                                kernel_menu_on_exit,
                                {&g_root_items[0], &g_root_items[1], &g_root_items[2], &g_root_items[3],
                                 &g_root_items[4], &g_root_items[5], &g_root_items[6], &g_root_items[7],
                                 &g_root_items[8]},
                                9,
                                nullptr};

}  // extern "C"
