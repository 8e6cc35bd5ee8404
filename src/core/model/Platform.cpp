#include "core/model/Platform.h"

#include <chrono>

namespace pirok {

Date Platform::systemNow() {
    using namespace std::chrono;
    return Date(duration<double>(system_clock::now().time_since_epoch()).count());
}

}  // namespace pirok
