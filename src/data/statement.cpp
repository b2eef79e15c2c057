/*
 * Wraps one sqlite3_stmt handle and turns SQLite result codes into AppError values. A Statement
 * comes from prepare(), takes its bindings, is stepped, and is read while step() reports a row;
 * reset() starts the round again. Reads come in two kinds: lenient ones let SQLite convert the
 * value, and strict ones compare the storage class first and then use the lenient read. Lookups by
 * name share a small mutable memory of where the last one ended.
 */
#include "data/statement.h"

#include "data/connection.h"
#include "util/expected.h"

#include <fmt/format.h>
#include <limits>
#include <sqlite3.h>
#include <utility>

namespace vexa::data {
namespace {

// Decides whether prepare() may ignore what follows the first statement. "SELECT 1; -- note"
// leaves a tail that passes, while "SELECT 1; SELECT 2" stops at the S and fails. Stray semicolons
// count as blank.
bool is_blank_tail(const char* tail)
{
    // SQLite leaves the tail after the first statement; only white space and comments may follow.
    std::string_view rest(tail);
    while (!rest.empty()) {
        const char c = rest.front();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
            rest.remove_prefix(1);
        } else if (rest.starts_with("--")) {
            auto end = rest.find('\n');
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        } else if (rest.starts_with("/*")) {
            auto end = rest.find("*/", 2);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        } else {
            return false;
        }
    }
    return true;
}

// Folds only A to Z, whatever the locale; bytes outside ASCII must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::string_view column_type_name(ColumnType type)
{
    switch (type) {
    case ColumnType::Null:
        return "Null";
    case ColumnType::Integer:
        return "Integer";
    case ColumnType::Real:
        return "Real";
    case ColumnType::Text:
        return "Text";
    case ColumnType::Blob:
        return "Blob";
    }
    return "Unknown";
}

Result<Statement, AppError> Statement::prepare(Connection& db, std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const std::string text(sql);
    // The length counts the terminating zero, which lets SQLite read the text without making its
    // own copy.
    const int rc
        = sqlite3_prepare_v2(db.handle(), text.c_str(), static_cast<int>(text.size() + 1), &stmt, &tail);
    if (rc != SQLITE_OK)
        return std::unexpected(AppError::database(db.error_message()));
    // SQLite reports success with a null handle when the text is empty or only comments.
    if (stmt == nullptr)
        return std::unexpected(AppError::database("statement text holds no statement"));
    // Ownership is taken before the tail is checked, so the error return below finalizes the
    // handle too.
    Statement statement(stmt);
    if (tail != nullptr && !is_blank_tail(tail))
        return std::unexpected(AppError::database("Multiple statements provided"));
    return statement;
}

// The source is left with a null handle, which sqlite3_finalize accepts as a no-op, so the handle
// is finalized once.
Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_next_column(other.m_next_column)
    , m_names_unique(other.m_names_unique)
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // On self-assignment the handle would be finalized and then stored again, hence the test.
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_next_column = other.m_next_column;
        m_names_unique = other.m_names_unique;
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

AppError Statement::last_error() const
{
    // The statement's own connection, so the message stays right even if the Connection object moved.
    return AppError::database(sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
}

Result<void, AppError> Statement::check_bind(int rc) const
{
    if (rc == SQLITE_OK)
        return {};
    // SQLite reports a range error for an index below 1 or above the statement's highest
    // parameter.
    if (rc == SQLITE_RANGE)
        return std::unexpected(AppError::database("Invalid parameter index"));
    return std::unexpected(last_error());
}

Result<void, AppError> Statement::bind_int64(int index, std::int64_t value)
{
    return check_bind(sqlite3_bind_int64(m_stmt, index, value));
}

Result<void, AppError> Statement::bind_double(int index, double value)
{
    return check_bind(sqlite3_bind_double(m_stmt, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so a temporary may be
// passed. A view whose data pointer is null binds NULL, not an empty text.
Result<void, AppError> Statement::bind(int index, std::string_view text)
{
    return check_bind(
        sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// SQLITE_STATIC makes SQLite keep the pointer itself, so the bytes are read during later steps and
// must outlive them.
Result<void, AppError> Statement::bind_borrowed(int index, std::string_view text)
{
    return check_bind(
        sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void, AppError> Statement::bind(int index, std::nullptr_t)
{
    return check_bind(sqlite3_bind_null(m_stmt, index));
}

Result<Step, AppError> Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Step::Row;
    if (rc == SQLITE_DONE)
        return Step::Done;
    return std::unexpected(last_error());
}

Result<void, AppError> Statement::execute()
{
    for (;;) {
        auto stepped = step();
        if (!stepped)
            return std::unexpected(stepped.error());
        if (*stepped == Step::Done)
            return {};
    }
}

void Statement::reset()
{
    // The result is dropped because sqlite3_reset only repeats the error of the last step, which
    // step() has already returned. Resetting keeps the bindings, so they are cleared separately.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::column_count() const
{
    return sqlite3_column_count(m_stmt);
}

std::string Statement::column_name(int index) const
{
    const char* name = sqlite3_column_name(m_stmt, index);
    return name != nullptr ? name : "";
}

// Searches in a circle from the column after the last hit. With columns id, name, url read in that
// order, each lookup hits on its first comparison; after url the remembered position is 3, which
// is not below the count, so the next row starts at 0 again.
std::optional<int> Statement::column_index(std::string_view name) const
{
    const int count = column_count();
    // Compares each pair of names once and keeps the answer for the statement's life; reset()
    // leaves it in place.
    if (!m_names_unique) {
        bool unique = true;
        for (int i = 0; i < count && unique; ++i) {
            for (int j = i + 1; j < count && unique; ++j)
                unique = !ascii_iequal(column_name(i), column_name(j));
        }
        m_names_unique = unique;
    }
    // With duplicate names the first column of the name wins, so the search starts at 0.
    const int start = *m_names_unique && m_next_column < count ? m_next_column : 0;
    for (int step = 0; step < count; ++step) {
        const int i = (start + step) % count;
        const char* column = sqlite3_column_name(m_stmt, i);
        if (column != nullptr && ascii_iequal(column, name)) {
            m_next_column = i + 1;
            return i;
        }
    }
    return std::nullopt;
}

// Ask for the type before a converting read of the same column: SQLite leaves the reported type
// undefined after a conversion. The strict reads keep this order.
ColumnType Statement::column_type(int index) const
{
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER:
        return ColumnType::Integer;
    case SQLITE_FLOAT:
        return ColumnType::Real;
    case SQLITE_TEXT:
        return ColumnType::Text;
    case SQLITE_BLOB:
        return ColumnType::Blob;
    default:
        return ColumnType::Null;
    }
}

// SQLite converts here: the text "12abc" reads as 12 and the real 3.7 as 3.
std::int64_t Statement::int64(int index) const
{
    return sqlite3_column_int64(m_stmt, index);
}

double Statement::real(int index) const
{
    return sqlite3_column_double(m_stmt, index);
}

std::string Statement::text(int index) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    if (data == nullptr)
        return {};
    // The byte count is asked for after the text, since fetching the text may convert the value
    // and change its length. Using the count keeps zero bytes inside the text.
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index)));
}

std::string_view Statement::text_view(int index) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    if (data == nullptr)
        return {};
    return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index)));
}

std::optional<std::int64_t> Statement::optional_int64(int index) const
{
    // NULL has to be told apart first, because the plain read would turn it into 0.
    if (is_null(index))
        return std::nullopt;
    return int64(index);
}

std::optional<std::string> Statement::optional_text(int index) const
{
    if (is_null(index))
        return std::nullopt;
    return text(index);
}

// Guards the strict reads, which otherwise pass the index straight to SQLite. With three columns,
// 0 to 2 pass.
Result<void, AppError> Statement::check_index(int index) const
{
    if (index < 0 || index >= column_count())
        return std::unexpected(AppError::database(fmt::format("Invalid column index: {}", index)));
    return {};
}

Result<int, AppError> Statement::named_index(std::string_view name) const
{
    if (auto index = column_index(name))
        return *index;
    return std::unexpected(AppError::database(fmt::format("Invalid column name: {}", name)));
}

// Describes the current row's value, so it must be built before the next step. A NULL title in
// column 2 gives "Invalid column type Null at index: 2, name: title".
AppError Statement::type_error(int index) const
{
    return AppError::database(fmt::format("Invalid column type {} at index: {}, name: {}",
        column_type_name(column_type(index)), index, column_name(index)));
}

Result<std::int64_t, AppError> Statement::get_int64(int index) const
{
    if (column_type(index) != ColumnType::Integer)
        return std::unexpected(type_error(index));
    return int64(index);
}

Result<int, AppError> Statement::get_int(int index) const
{
    auto value = get_int64(index);
    if (!value)
        return std::unexpected(value.error());
    // The check comes before the cast, which would otherwise change the value: with a 32-bit int,
    // 2147483648 is an error and 2147483647 passes.
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::unexpected(
            AppError::database(fmt::format("Integral value out of range at index {}: {}", index, *value)));
    return static_cast<int>(*value);
}

Result<double, AppError> Statement::get_double(int index) const
{
    const ColumnType type = column_type(index);
    if (type == ColumnType::Real)
        return real(index);
    // SQLite may hold whole numbers as INTEGER, so they are accepted too. Beyond 2^53 the cast
    // rounds: 9007199254740993 becomes 9007199254740992.
    if (type == ColumnType::Integer)
        return static_cast<double>(int64(index));
    return std::unexpected(type_error(index));
}

Result<std::string, AppError> Statement::get_text(int index) const
{
    if (column_type(index) != ColumnType::Text)
        return std::unexpected(type_error(index));
    return text(index);
}

} // namespace vexa::data
