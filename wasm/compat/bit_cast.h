// std::bit_cast for emscripten 3.1.6, whose C++ library (libc++ 13) lacks
// it although its compiler has the builtin. Force-included into the C++
// sources of the WebAssembly build only.
#ifndef QUORL_WASM_COMPAT_BIT_CAST_H_
#define QUORL_WASM_COMPAT_BIT_CAST_H_

#include <version>

#if !defined(__cpp_lib_bit_cast)
#include <type_traits>
namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To
    bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

#endif  // QUORL_WASM_COMPAT_BIT_CAST_H_
