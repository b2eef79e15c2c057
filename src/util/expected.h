// Error propagation for std::expected: VEXA_TRY(expr) yields the value of a successful
// result or returns its error from the enclosing function. It is a GCC statement
// expression, so it also works inside a larger expression.
#pragma once

#include <expected>
#include <utility>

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
