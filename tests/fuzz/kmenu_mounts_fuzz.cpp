// The mount table kmenu reads before it cleans a card: whether a mount is
// listed at the card's mount point.
//
// The table's format: lines end at a line feed (the end of the text ends
// the last one), fields are separated by single blanks, the second field
// is the mount point.  The oracle splits the text itself: a mount point is
// listed exactly when some line's second field equals it, whole (the point
// up to its first zero byte).  A table that cannot be opened reads as -1.
//
// Input: flags (1 byte: bit 0 looks up the second field of one of the
// table's own lines, chosen by the next byte), the mount point (sized),
// then the table.
#include <kmenu.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "fuzz.h"

namespace {

constexpr const char *kTable = "/tmp/mounts";

std::vector<std::string_view> split(std::string_view text, char at)
{
    std::vector<std::string_view> parts;
    for (std::size_t end; (end = text.find(at)) != std::string_view::npos; text.remove_prefix(end + 1))
        parts.push_back(text.substr(0, end));
    parts.push_back(text);
    return parts;
}

// The second field of every line that has one.
std::vector<std::string_view> mount_points(std::string_view table)
{
    std::vector<std::string_view> points;
    for (const std::string_view line : split(table, '\n')) {
        const auto fields = split(line, ' ');
        if (fields.size() >= 2)
            points.push_back(fields[1]);
    }
    return points;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    varda_fuzz::Input in(data, size);
    const bool own_line = in.take_bool();
    const std::uint8_t pick = in.take<std::uint8_t>();
    std::string point = in.sized_text();
    const auto rest = in.rest();
    const std::string table(rest.begin(), rest.end());
    const auto points = mount_points(table);
    if (own_line && !points.empty())
        point = std::string(points[pick % points.size()]);

    FUZZ_CHECK(varda_fuzz::write_file(kTable, table), "table not written");
    const std::string_view looked_up(point.c_str());  // as kmenu sees it
    bool listed = false;
    for (const std::string_view p : points)
        listed = listed || p == looked_up;
    const int got = kmenu_mount_listed(kTable, point.c_str());
    FUZZ_CHECK(got == (listed ? 1 : 0), "'%s' gave %d, the table %s it", point.c_str(), got,
               listed ? "lists" : "does not list");
    FUZZ_CHECK(kmenu_mount_listed("/tmp/no-such-table", point.c_str()) == -1, "a missing table was read");
    return 0;
}
