/* Host stand-in for <linux/string.h>. */
#ifndef KAPI_LINUX_STRING_H
#define KAPI_LINUX_STRING_H
#include <string.h>
#endif
