// What the C++ library of Debian's emscripten (3.1.6) lacks of C++20 and the engine uses:
// std::bit_cast, over the compiler's own built-in, and std::make_unique_for_overwrite for arrays.
// Included ahead of every source of the WebAssembly build only.
#pragma once

#ifdef __cplusplus
#include <version>
#ifndef __cpp_lib_bit_cast
#include <bit>
#include <type_traits>
namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#ifndef __cpp_lib_smart_ptr_for_overwrite
#include <cstddef>
#include <memory>
namespace std {
template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n) {
  return unique_ptr<T>(new remove_extent_t<T>[n]);
}
}  // namespace std
#endif
#endif
