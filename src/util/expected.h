// The result of every fallible operation, and its propagation. Result<T, E> is a
// std::expected that may not be dropped: GCC 12 marks neither std::expected nor the functions
// returning it, so a forgotten error would pass in silence. VEXA_TRY(expr) yields the value of
// a successful result or returns its error from the enclosing function; it is a GCC statement
// expression, so it also works inside a larger expression.
#pragma once

#include <expected>
#include <utility>

namespace vexa {

template <typename T, typename E> class [[nodiscard]] Result : public std::expected<T, E> {
public:
    using std::expected<T, E>::expected;

    // Results of std::expected-returning code (third-party seams, lambdas) convert as they are.
    Result(const std::expected<T, E>& other)
        : std::expected<T, E>(other)
    {
    }
    Result(std::expected<T, E>&& other)
        : std::expected<T, E>(std::move(other))
    {
    }
};

} // namespace vexa

#define VEXA_TRY(expr)                                                                             \
    __extension__({                                                                                \
        auto&& vexa_try_result_ = (expr);                                                          \
        if (!vexa_try_result_.has_value())                                                         \
            return std::unexpected(std::move(vexa_try_result_).error());                           \
        std::move(vexa_try_result_).value();                                                       \
    })

// For results whose value type is void, where a statement expression cannot yield a value.
#define VEXA_TRY_VOID(expr)                                                                        \
    do {                                                                                           \
        auto&& vexa_try_result_ = (expr);                                                          \
        if (!vexa_try_result_.has_value())                                                         \
            return std::unexpected(std::move(vexa_try_result_).error());                           \
    } while (false)
