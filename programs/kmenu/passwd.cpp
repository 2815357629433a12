// The menu password: salted keys of the current and two previous passwords
// on flash, the gate before the menu, first setting, change and clearing,
// and the two reset requests (console user, factory configuration).
#include "kmenu.h"

#include <varda/checksum.h>
#include <varda/diag_cmds.h>
#include <varda/flash.h>

#include <brakset.h>
#include <dranta.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Only 0x08 is taken as a backspace by the readers below.
constexpr int kBackspace = 0x08;
// Longest entry read is 255 characters; buffers take one more byte for the terminator.
constexpr uint32_t kEntryBuf = 256;
// The reset request must be typed as exactly this string, compared whole and case-sensitively.
// Only letters and spaces are accepted at that prompt.
constexpr std::string_view kResetPhrase = "B mrlwndt sv jzmuaoz pmbdwzv ihtiejgujygsge";

// Zeroes a buffer that held a password or a key, whatever the optimiser thinks.
void wipe(void *p, std::size_t n) { memset_s(p, n, 0, n); }

// Holds typed text plus terminator; the destructor wipes it on every return path, early ones
// included.
struct Secret {
    std::array<char, kEntryBuf + 1> text{};
    ~Secret() { wipe(text.data(), text.size()); }
};

// PBKDF2-SHA256 of the text up to its first NUL with the given salt, writing kPasswdKeyLen bytes;
// true only when the library returns 0.
bool derive(const char *password, const uint8_t *salt, uint8_t key[kPasswdKeyLen])
{
    return tevo_PBKDF2_SHA256(reinterpret_cast<const uint8_t *>(password),
                              static_cast<uint32_t>(std::strlen(password)), salt, kPasswdSaltLen,
                              kPasswdIterations, key, kPasswdKeyLen) == 0;
}

// Inclusive bounds; a negative count from a failed read never passes.
bool length_ok(int n) { return n >= static_cast<int>(kPasswdMin) && n <= static_cast<int>(kPasswdMax); }

// Reports the outcome on the console only; callers get nothing back.
void seclog(const char *text)
{
    if (nb_record_bios_seclog(text) != 0) {
        std::printf("record bios seclog failed\n");
        return;
    }
    std::printf("record bios seclog success\n");
}

// Asks for the new password twice; true with both equal, of a legal length
// and legal.  `first` selects the first-setting wording.
bool new_password(Secret &a, bool first)
{
    // Second copy, wiped when this returns, so neither typed text outlives the check.
    Secret b;
    std::printf("Please Input New Password:");
    int n = passwrd_read(a.text.data(), kEntryBuf);
    if (!first)
        std::printf("\r\n");
    if (!length_ok(n)) {
        std::printf(first ? "\r\nPassword too long or too short!\r\n" : "Password too long or too short!\r\n");
        return false;
    }
    std::printf(first ? "\r\nPlease Input New Password Again:" : "Please Input New Password Again:");
    n = passwrd_read(b.text.data(), kEntryBuf);
    std::printf("\r\n");
    // The whole 256-byte buffers are compared. Both start zeroed and hold a terminated copy, so
    // bytes past the text are zero in both and only the text decides.
    if (!length_ok(n) || passwd_buf_diff(reinterpret_cast<const uint8_t *>(a.text.data()),
                                         reinterpret_cast<const uint8_t *>(b.text.data()), kEntryBuf) != 0) {
        std::printf("The two passwords are not the same!\r\n");
        return false;
    }
    if (passwrd_new_is_legal(a.text.data()) != 1) {
        std::printf("The password is the same as the one in last three password or your password is not legal!\r\n");
        std::printf("New password set failed!\r\n");
        return false;
    }
    return true;
}

// What the record says of a current password.  A record that could not be
// read says nothing: it may well hold one.
enum class InRecord { kUnknown, kNone, kStored };

// Reads through the cache, so the first call fixes the record for the rest of the process. Only
// entry 0 is looked at, and its key is wiped at once.
InRecord password_in_record()
{
    if (kmenu_passwd_record() == nullptr)
        return InRecord::kUnknown;
    uint8_t salt[kPasswdSaltLen];
    uint8_t key[kPasswdKeyLen];
    const bool stored = passwrd_get_in_flash(salt, key, 0) == 0;
    wipe(key, sizeof key);
    return stored ? InRecord::kStored : InRecord::kNone;
}

}  // namespace

extern "C" {

// ORs the XOR of every byte pair with no early exit, so the time taken does not depend on where
// two buffers first differ. The result is 0 only when all bytes match.
int passwd_buf_diff(const uint8_t *a, const uint8_t *b, uint32_t length)
{
    uint8_t diff = 0;
    for (uint32_t i = 0; i < length; ++i)
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff;
}

int passwrd_new_entry_set(const char *password)
{
    // Without a record read from flash there is nothing to add to: a record
    // made up here would overwrite whatever the flash really holds.
    menu_passwd_record *r = kmenu_passwd_record();
    // Returns 1 on failure, 0 on success.
    if (r == nullptr || password == nullptr)
        return 1;
    menu_passwd_entry fresh{};
    // Bytes of the entry besides salt and key keep 0xFF, the fill a cleared record has.
    std::memset(&fresh, 0xFF, sizeof fresh);
    if (create_salt(fresh.salt) != 0) {
        std::printf("create_salt failed\r\n");
        return 1;
    }
    if (!derive(password, fresh.salt, fresh.key))
        return 1;
    // Shifts older entries down: entry 0 becomes the new one and the old entry 2 is dropped. The
    // count saturates, e.g. 0 becomes 1 and 3 stays 3. Nothing is written to flash here.
    r->entry[2] = r->entry[1];
    r->entry[1] = r->entry[0];
    r->entry[0] = fresh;
    r->count = r->count >= kPasswdEntries ? kPasswdEntries : r->count + 1;
    wipe(&fresh, sizeof fresh);
    return 0;
}

// Returns 1 when legal and 0 otherwise, including when the text matches any stored entry.
int passwrd_new_is_legal(const char *password)
{
    if (password == nullptr)
        return 0;
    for (uint32_t i = 0; i < kPasswdEntries; ++i) {
        uint8_t salt[kPasswdSaltLen];
        uint8_t stored[kPasswdKeyLen];
        uint8_t key[kPasswdKeyLen];
        // Entries the record does not hold are skipped, so with no record the check rests on the
        // characters alone.
        if (passwrd_get_in_flash(salt, stored, i) != 0)
            continue;
        const bool same = derive(password, salt, key) && passwd_buf_diff(key, stored, kPasswdKeyLen) == 0;
        wipe(key, sizeof key);
        if (same)
            return 0;
    }
    bool lower = false, upper = false, digit = false, other = false;
    for (const char *p = password; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Characters 0x20 to 0x7F only.
        if (c < 0x20 || c >= 0x80)
            return 0;
        if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            other = true;
    }
    // At least two of the four classes, e.g. "abc123" gives lower and digit, so it is legal;
    // "abcdef" gives one class and is refused.
    return lower + upper + digit + other >= 2 ? 1 : 0;
}

int getch_noecho(void)
{
    termios old{};
    if (tcgetattr(STDIN_FILENO, &old) != 0)
        return -1;
    termios raw = old;
    // Canonical mode and echo off; VMIN 1 with VTIME 0 returns each single byte as it arrives. The
    // old settings are put back after the one key.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    const int c = kmenu_console_key();
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return c;
}

// Returns the count of characters read, 0 when Enter is the first key, and -1 on a null buffer, on
// the 256th character or when the copy fails.
int passwrd_read(char *out, uint32_t size)
{
    if (out == nullptr) {
        std::printf("line is NULL\n");
        return -1;
    }
    Secret work;
    uint32_t n = 0;
    for (bool first = true;; first = false) {
        const int c = getch_noecho();
        if (c == '\n' || c == '\r' || c == EOF) {
            if (first)
                return 0;
            break;
        }
        if (c == kBackspace) {
            if (n > 0) {
                work.text[--n] = '\0';
                std::printf("\b \b");
            }
            continue;
        }
        // Control bytes are dropped silently; 0x7F is still taken as a character.
        if (c < 0x20 || c > 0x7F)
            continue;
        if (n + 1 >= kEntryBuf)  // the 256th character
            return -1;
        work.text[n++] = static_cast<char>(c);
        std::printf("*");
    }
    if (strncpy_s(out, size, work.text.data(), n) != 0)
        return -1;
    return static_cast<int>(n);
}

// Returns 0 for y/Y and 1 for n/N or end of input. Only the first y/n typed is held, Enter without
// one asks again, and a backspace releases the held answer.
int menu_yes_no_confirm(void)
{
    std::printf("Please choose 'y' or 'n' first before pressing 'Enter'. [Y/N]:");
    int held = 0;
    for (;;) {
        const int c = getch_noecho();
        if (c == EOF)
            return 1;  // nobody left to answer: no
        if (c == '\n' || c == '\r') {
            std::printf("\n");
            if (held != 0)
                return held == 'y' || held == 'Y' ? 0 : 1;
            std::printf("Error: Please choose 'y' or 'n' first before pressing 'Enter'. [Y/N]:");
            continue;
        }
        if (c == kBackspace) {
            if (held != 0) {
                held = 0;
                std::printf("\b \b");
            }
            continue;
        }
        if (held == 0 && (c == 'y' || c == 'Y' || c == 'n' || c == 'N')) {
            held = c;
            std::printf("%c", c);
        }
    }
}

// Returns 1 only when the entry matches the current entry (index 0). With check_length false, any
// length is tried against the key.
int passwrd_check(bool check_length)
{
    Secret typed;
    const int n = passwrd_read(typed.text.data(), kEntryBuf);
    std::printf("\r\n");
    if (check_length && !length_ok(n)) {
        std::printf("Password Error!\r\n");
        return 0;
    }
    uint8_t salt[kPasswdSaltLen];
    uint8_t stored[kPasswdKeyLen];
    if (passwrd_get_in_flash(salt, stored, 0) != 0) {
        std::printf("The password has been cleared \r\n");
        return 0;
    }
    uint8_t key[kPasswdKeyLen];
    // A failed read (-1) never matches, even with an empty stored password.
    const bool match = n >= 0 && derive(typed.text.data(), salt, key) &&
                       passwd_buf_diff(key, stored, kPasswdKeyLen) == 0;
    wipe(key, sizeof key);
    wipe(stored, sizeof stored);
    if (!match) {
        std::printf("Password Error!\r\n");
        return 0;
    }
    return 1;
}

// Returns 0 when a password is stored or a first one was set, -1 when the record is unread or
// three first-setting attempts failed, and -2 for a null status.
int check_passwd_default(uint32_t *status)
{
    if (status == nullptr) {
        std::printf("passwd_status is NULL \n");
        return -2;
    }
    switch (password_in_record()) {
    case InRecord::kUnknown:
        // Not "no password": this attempt fails, the next reads again.
        *status = kPasswdUnread;
        return -1;
    case InRecord::kStored:
        *status = kPasswdStored;
        return 0;
    case InRecord::kNone:
        break;
    }
    *status = kPasswdNone;
    // Up to three attempts at a first password; with status kPasswdNone and 0 returned, the caller
    // lets the user in.
    for (int i = 0; i < 3; ++i)
        if (passwd_first_set_once() == 0)
            return 0;
    return -1;
}

int passwd_first_set_once(void)
{
    // A first entry goes only into a record that was read and holds none;
    // in front of a password it would replace it without its question.
    // The record read here stays cached, so it is the one the entry joins.
    if (password_in_record() != InRecord::kNone) {
        std::printf("New password set failed!\r\n");
        return 1;
    }
    Secret password;
    if (!new_password(password, true))
        return 1;
    if (passwrd_new_entry_set(password.text.data()) != 0)
        return 1;
    if (menu_yes_no_confirm() != 0)
        return 0;  // admitted; the new entry stays in this process's cache only
    // A failed store leaves the cache as the flash is (the store sees to it).
    if (passwrd_store_to_flash() != 0) {
        std::printf("New password set failed!\r\n");
        return 1;
    }
    std::printf("New password set success!\r\n");
    bsp_setenv("initrd_passwd_changed", "changed");
    return 0;
}

// Returns 0 only when the old password matched, the new one was stored and the log entry recorded.
int passwd_change_once(void)
{
    std::printf("Please Input Old Password:");
    // The old password is checked against entry 0 with length limits applied.
    if (passwrd_check(true) != 1)
        return 1;
    Secret password;
    if (!new_password(password, false))
        return 1;
    if (passwrd_new_entry_set(password.text.data()) != 0 || passwrd_store_to_flash() != 0) {
        std::printf("New password set failed!\r\n");
        return 1;
    }
    std::printf("New password set success!\r\n");
    if (nb_record_bios_seclog("menu passwd modify success.") != 0) {
        std::printf("record bios seclog failed\n");
        return 1;
    }
    std::printf("record bios seclog success\n");
    bsp_setenv("initrd_passwd_changed", "changed");
    return 0;
}

// Three failed rounds lead to a direct reboot, not back to the menu.
void passwd_modify(diag_menu_item *)
{
    for (int i = 0; i < 3; ++i)
        if (passwd_change_once() == 0)
            return;
    menu_direct_reboot();
}

void clear_menu_Passwd(diag_menu_item *)
{
    for (int i = 0; i < 3; ++i) {
        std::printf("Please Input Old Password:");
        // A wrong password uses up one of three tries; on success the record has been read and is
        // cached, so the pointer below is not null.
        if (passwrd_check(true) != 1)
            continue;
        if (menu_yes_no_confirm() != 0)
            return;
        // 0xFF over the whole record removes its magic, so it serves no passwords; declining or a
        // failed store returns without a reboot.
        std::memset(kmenu_passwd_record(), 0xFF, kPasswdRecordSize);
        if (passwrd_store_to_flash() != 0)
            return;
        std::printf("\r\n Clear password success.\r\n");
        seclog("clear menu passwd success.");
        return;
    }
    menu_direct_reboot();
}

void clear_console_passwd(diag_menu_item *)
{
    std::printf("\nCaution: A new console password must be set after the restart.");
    std::printf("\nContinue now?\n");
    if (menu_yes_no_confirm() != 0)
        return;
    // The variable is set first and then saved; if either step fails the other stays as it is, and
    // nothing is logged.
    if (bsp_setenv("disable_aaa", "yes") != 0) {
        std::printf("bsp set env failed\n");
        return;
    }
    if (bsp_saveenv() != 0) {
        std::printf("bsp save env failed\n");
        return;
    }
    std::printf("clear console passwd successed\n");
    seclog("clear console passwd success.");
}

void bootload_set_clear_conf_lwd(uint32_t password_address)
{
    std::printf("\r\nIf you confirm to restore factory configurations, please enter the following "
                "case-sensitive string: \"%.*s\"(excluding quotation marks).\n",
                static_cast<int>(kResetPhrase.size()), kResetPhrase.data());
    // Unlike a password, the phrase is echoed as typed, and input stops at Enter, end of input or
    // kPasswdMax characters.
    std::array<char, kEntryBuf + 1> typed{};
    uint32_t n = 0;
    for (;;) {
        const int c = getch_noecho();
        if (c == '\n' || c == '\r' || c == EOF)
            break;
        if (c == kBackspace) {
            if (n > 0) {
                typed[--n] = '\0';
                std::printf("\b \b");
            }
            continue;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && c != ' ')
            continue;
        typed[n++] = static_cast<char>(c);
        std::printf("%c", c);
        if (n >= kPasswdMax)
            break;
    }
    if (std::string_view(typed.data(), n) != kResetPhrase) {
        std::printf("\r\nset clear flag fail.");
        std::printf("\r\nBootloader:not set restore factory flag.\r\n");
        return;
    }
    // Only the password address 0x20A0000 selects the boot environment; any other address sets and
    // saves the memory environment.
    const bool boot_env = password_address == 0x20A0000;
    const int rc = boot_env ? (bsp_setenv("clear_config_status", "rst_clear") != 0 || bsp_saveenv() != 0)
                            : (bsp_setmemenv("clear_config_status", "rst_clear") != 0 || bsp_savememenv() != 0);
    if (rc != 0) {
        std::printf("\r\nclear_config_status set fail!\r\n");
        return;
    }
    std::printf("\r\nBootloader:set reset factory configurations flag successful.\r\n");
}

// Returns 0 to let the user in and -1 to refuse. Each of the three attempts reads the record or
// sets a first password; when one is stored, it asks for it once, with no length check.
int kmenu_password_gate(void)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t status = kPasswdNone;
        const int rc = check_passwd_default(&status);
        // An unread record uses up an attempt and is read again on the next one.
        if (status == kPasswdUnread)
            continue;  // this attempt failed; the next one reads the record again
        // First setting failed three times in a row: refused at once.
        if (rc != 0)
            return -1;
        if (status != kPasswdStored)
            return 0;
        std::printf("Please Input Password:");
        if (passwrd_check(false) == 1)
            return 0;
    }
    return -1;
}

}  // extern "C"
