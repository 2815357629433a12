// The call interface of the command table.
#include <varda/bootif.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "bootif_log.h"

extern "C" {

int bsp_open(void)
{
    const int fd = ::open("/dev/varda", O_RDWR | O_NOFOLLOW);
    if (fd < 0) {
        BOOTIF_ERR("open /dev/varda fail! \n");
        return -1;
    }
    return fd;
}

int bsp_close(int fd)
{
    ::close(fd);
    return 0;
}

// No data moves; the requested length is reported as if all of it was transferred.
int bsp_read(int, void *, int len) { return len; }

int bsp_write(int, const void *, int len) { return len; }

int bsp_control(int fd, uint32_t op, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    const std::span rows(g_astvarda_tbl);
    // A linear search by message id; the first matching row is used.
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [id = msg->id](const pdtif_cmd_entry &r) { return r.id == id; });
    if (row == rows.end())
        return -1;
    pdtif_handler handler = nullptr;
    // Any op other than GET or SET, or a row with no handler for the op, gives -1.
    if (op == PDTIF_OP_GET)
        handler = row->get;
    else if (op == PDTIF_OP_SET)
        handler = row->set;
    return handler != nullptr ? handler(fd, msg) : -1;
}

}  // extern "C"
