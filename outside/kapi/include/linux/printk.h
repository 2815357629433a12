/* Host stand-in for printk: messages are captured (kapi_test.h). */
#ifndef KAPI_LINUX_PRINTK_H
#define KAPI_LINUX_PRINTK_H

/* Each level is this byte followed by a digit; lower digits are more severe. */
#define KERN_SOH	"\001"
#define KERN_ERR	KERN_SOH "3"
#define KERN_WARNING	KERN_SOH "4"
#define KERN_INFO	KERN_SOH "6"
#define KERN_DEBUG	KERN_SOH "7"

#ifdef __cplusplus
extern "C" {
#endif
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#ifdef __cplusplus
}
#endif

/* The level is pasted onto fmt, so fmt must be a literal. */
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)

#endif
