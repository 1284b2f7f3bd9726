// libre's STUN codec for the interoperation tests and the benchmarks: its headers, and a holder of its objects.
#pragma once

#include <memory>

// Without re.h, whose crc32 declaration collides with zlib's; so with the C linkage that re.h gives. The two
// feature macros keep re_types.h from defining bool, true and false as macros of its own.
#define HAVE_INTTYPES_H 1
#define HAVE_STDBOOL_H 1
extern "C"
{
#include <re/re_types.h>

#include <re/re_fmt.h>
#include <re/re_list.h>
#include <re/re_mbuf.h>
#include <re/re_md5.h>
#include <re/re_mem.h>
#include <re/re_sa.h>
#include <re/re_stun.h>
}
#undef HAVE_INTTYPES_H
#undef HAVE_STDBOOL_H

namespace qor_test::libre
{
struct release
{
    void operator()(void* object) const noexcept { mem_deref(object); }
};
using buffer = std::unique_ptr<mbuf, release>;
using message = std::unique_ptr<stun_msg, release>;
} // namespace qor_test::libre
