/* Host stand-in for static_assert (a keyword in C++). */
#ifndef KAPI_LINUX_BUILD_BUG_H
#define KAPI_LINUX_BUILD_BUG_H
#ifndef __cplusplus
#define static_assert _Static_assert
#endif
#endif
