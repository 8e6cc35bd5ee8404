#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace pirok {

template <class Signature>
class FunctionRef;

// A callable handed down for the length of one call, by address: nothing is copied or allocated,
// and a call goes straight to it. It must outlive the FunctionRef, as a lambda in the caller's
// argument list does.
template <class Result, class... Args>
class FunctionRef<Result(Args...)> {
public:
    template <class Callable>
    requires(!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef> &&
             std::is_invocable_r_v<Result, Callable&, Args...>)
        FunctionRef(Callable&& callable)  // NOLINT(google-explicit-constructor): stands in for a callable
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call_([](void* object, Args... args) -> Result {
              return (*static_cast<std::remove_reference_t<Callable>*>(object))(std::forward<Args>(args)...);
          }) {}

    Result operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    Result (*call_)(void*, Args...);
};

}  // namespace pirok
