/*
 * Checks the text of each error kind through app_error_text, which reads the error, and
 * app_error_to_string, which is handed a moved copy. Database and io errors keep their prefix even
 * when the detail is empty, while a plain message is passed on unchanged.
 */
#include "data/app_error.h"

#include <gtest/gtest.h>

namespace vexa::data {
namespace {

TEST(AppError, TextForEachKind)
{
    struct Case {
        AppError error;
        std::string text;
    };
    const Case cases[] = {
        { AppError::database("no such table: x"), "sqlite: no such table: x" },
        { AppError::database(""), "sqlite: " },
        { AppError::io("Permission denied"), "io: Permission denied" },
        { AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
            "io: No such file or directory" },
        { AppError::message("no such playlist"), "no such playlist" },
        { AppError::message(""), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app_error_text(c.error), c.text);
        // The table is const, so a copy is made to move from.
        AppError copy = c.error;
        EXPECT_EQ(app_error_to_string(std::move(copy)), c.text);
    }
}

} // namespace
} // namespace vexa::data
