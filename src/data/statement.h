// One prepared statement on a Connection: bind (1-based, ?1 ?2 ...), step, read the current
// row by column index or by column name. Finalized in the destructor; reset() readies it for
// reuse. Used only on the thread that holds its connection, and never after that connection.
#pragma once

#include "data/app_error.h"
#include "util/expected.h"
#include "util/is_optional.h"

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3_stmt;

namespace vexa::data {

class Connection;

enum class Step { Row, Done };

// SQLite's storage class of a value.
enum class ColumnType { Null, Integer, Real, Text, Blob };

std::string_view column_type_name(ColumnType type);

class Statement {
public:
    // The text must hold exactly one statement; trailing white space and comments are fine.
    [[nodiscard]] static Result<Statement, AppError> prepare(Connection& db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binding. Texts are copied. Integers of any width and bool bind as INTEGER.
    template <std::integral T> [[nodiscard]] Result<void, AppError> bind(int index, T value)
    {
        return bind_int64(index, static_cast<std::int64_t>(value));
    }
    template <std::floating_point T> [[nodiscard]] Result<void, AppError> bind(int index, T value)
    {
        return bind_double(index, static_cast<double>(value));
    }
    [[nodiscard]] Result<void, AppError> bind(int index, std::string_view text);
    [[nodiscard]] Result<void, AppError> bind(int index, const char* text)
    {
        return bind(index, std::string_view(text));
    }
    [[nodiscard]] Result<void, AppError> bind(int index, const std::string& text)
    {
        return bind(index, std::string_view(text));
    }
    [[nodiscard]] Result<void, AppError> bind(int index, std::nullptr_t);
    [[nodiscard]] Result<void, AppError> bind(int index, std::nullopt_t)
    {
        return bind(index, nullptr);
    }
    template <typename T>
    [[nodiscard]] Result<void, AppError> bind(int index, const std::optional<T>& value)
    {
        if (!value)
            return bind(index, nullptr);
        return bind(index, *value);
    }
    // Binds the text without copying it: it must stay unchanged until the next reset().
    [[nodiscard]] Result<void, AppError> bind_borrowed(int index, std::string_view text);
    [[nodiscard]] Result<void, AppError> bind_borrowed(int index, const std::string& text)
    {
        return bind_borrowed(index, std::string_view(text));
    }
    [[nodiscard]] Result<void, AppError> bind_borrowed(int index, const std::optional<std::string>& text)
    {
        if (!text)
            return bind(index, nullptr);
        return bind_borrowed(index, std::string_view(*text));
    }
    [[nodiscard]] Result<void, AppError> bind_int64(int index, std::int64_t value);
    // Binds the values to ?1, ?2, ... in order; stops at the first failure.
    template <typename... Values> [[nodiscard]] Result<void, AppError> bind_all(const Values&... values)
    {
        Result<void, AppError> result;
        int index = 0;
        ((result = result ? bind(++index, values) : result), ...);
        return result;
    }
    [[nodiscard]] Result<void, AppError> bind_double(int index, double value);

    // Row: a row is ready to read; Done: the statement has finished.
    [[nodiscard]] Result<Step, AppError> step();
    // Steps until Done, for statements whose rows (if any) don't matter.
    [[nodiscard]] Result<void, AppError> execute();
    // Back to the start with every parameter cleared to NULL.
    void reset();

    int column_count() const;
    std::string column_name(int index) const;
    // The index of a result column, ASCII letter case ignored; none when no column has the name.
    std::optional<int> column_index(std::string_view name) const;
    ColumnType column_type(int index) const;

    // Lenient reads of the current row by index, converting as SQLite does (NULL gives 0 or "").
    // Texts are copied at once: SQLite reuses its buffer on the next step.
    bool is_null(int index) const { return column_type(index) == ColumnType::Null; }
    std::int64_t int64(int index) const;
    double real(int index) const;
    std::string text(int index) const;
    // The text without a copy: valid until the next step() or reset().
    std::string_view text_view(int index) const;
    std::optional<std::int64_t> optional_int64(int index) const;
    std::optional<std::string> optional_text(int index) const;

    // Strict reads by index or by column name: the stored storage class must fit T, else a
    // database error names the column. T is std::int64_t, int, bool (INTEGER), double
    // (REAL or INTEGER), std::string (TEXT), or std::optional of one of them (NULL gives none).
    template <typename T> [[nodiscard]] Result<T, AppError> get(int index) const
    {
        if (auto checked = check_index(index); !checked)
            return std::unexpected(checked.error());
        if constexpr (util::IS_OPTIONAL<T>) {
            if (column_type(index) == ColumnType::Null)
                return T {};
            auto inner = get<typename T::value_type>(index);
            if (!inner)
                return std::unexpected(inner.error());
            return T(std::move(*inner));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return get_int64(index);
        } else if constexpr (std::is_same_v<T, int>) {
            return get_int(index);
        } else if constexpr (std::is_same_v<T, bool>) {
            auto value = get_int64(index);
            if (!value)
                return std::unexpected(value.error());
            return *value != 0;
        } else if constexpr (std::is_same_v<T, double>) {
            return get_double(index);
        } else {
            static_assert(std::is_same_v<T, std::string>, "unsupported column type");
            return get_text(index);
        }
    }

    template <typename T> [[nodiscard]] Result<T, AppError> get(std::string_view name) const
    {
        auto index = named_index(name);
        if (!index)
            return std::unexpected(index.error());
        return get<T>(*index);
    }

private:
    explicit Statement(sqlite3_stmt* stmt)
        : m_stmt(stmt)
    {
    }
    AppError last_error() const;
    Result<void, AppError> check_bind(int rc) const;
    Result<void, AppError> check_index(int index) const;
    Result<int, AppError> named_index(std::string_view name) const;
    AppError type_error(int index) const;
    Result<std::int64_t, AppError> get_int64(int index) const;
    Result<int, AppError> get_int(int index) const;
    Result<double, AppError> get_double(int index) const;
    Result<std::string, AppError> get_text(int index) const;

    sqlite3_stmt* m_stmt = nullptr;
    // Row readers ask for the columns in select order, row after row, so a lookup by name starts
    // where the last one ended. Only sound when no two columns share a name (checked once).
    mutable int m_next_column = 0;
    mutable std::optional<bool> m_names_unique;
};

// The first column of the statement's first row as an integer, 0 when it gives no row: counts
// ("SELECT COUNT(*) ...") and single numbers. The values bind ?1, ?2, ... in order.
template <typename... Values>
[[nodiscard]] Result<std::int64_t, AppError> query_int64(
    Connection& db, std::string_view sql, const Values&... values)
{
    auto statement = Statement::prepare(db, sql);
    if (!statement)
        return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(values...); !bound)
        return std::unexpected(bound.error());
    auto step = statement->step();
    if (!step)
        return std::unexpected(step.error());
    if (*step != Step::Row)
        return 0;
    return statement->get<std::int64_t>(0);
}

} // namespace vexa::data
