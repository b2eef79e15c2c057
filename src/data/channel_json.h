// Channel rows written from a statement straight to JSON text, in the form
// serialize_channel_row gives (the same keys in the same order, the same values), with no
// record or document in between: list answers spend their time here. Columns are found by
// name once per statement, so any SELECT naming CHANNEL_COLUMNS fits. The caller's thread.
#pragma once

#include <array>
#include <string>

#include "data/app_error.h"
#include "util/expected.h"

namespace vexa::data {

class Statement;

class ChannelJsonWriter {
public:
    // Fails when the statement lacks one of the columns.
    [[nodiscard]] static Result<ChannelJsonWriter, AppError> for_statement(const Statement& stmt);

    // Appends the current row as one object. A value of the wrong storage class fails as
    // map_channel_row fails; false (and nothing appended) for a text that is not UTF-8.
    [[nodiscard]] Result<bool, AppError> append_row(std::string& out, const Statement& row) const;

    static constexpr std::size_t FIELD_COUNT = 16;

private:
    std::array<int, FIELD_COUNT> m_columns {};
};

} // namespace vexa::data
