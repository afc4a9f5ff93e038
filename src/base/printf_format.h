#pragma once
// printf-style checking of a function's format argument and of the arguments from
// `first_argument` on (0 for a va_list). GCC is told the GNU archetype, which the mingw-w64
// build's stdio follows; clang knows the same archetype only as "printf".

#if defined(__clang__)
#define ORVANEL_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define ORVANEL_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(gnu_printf, format_index, first_argument)))
#endif
