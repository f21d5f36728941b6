// Field types the transcript's event records share.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace khost {

// A field the written forms show as null while it is empty (a plain
// std::optional field is left out instead).
template <class T>
struct Nullable : std::optional<T> {
    using std::optional<T>::optional;
    using std::optional<T>::operator=;
};

namespace event {
using Size = std::pair<int32_t, int32_t>;  // width, height
}  // namespace event

}  // namespace khost
