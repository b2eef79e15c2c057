/*
 * Turns an AppError into text: app_error_text builds a new string and leaves the error alone,
 * while app_error_to_string moves a plain message out instead of copying it.
 */
#include "data/app_error.h"

#include <utility>

namespace vexa::data {

std::string app_error_text(const AppError& error)
{
    switch (error.kind) {
    case AppErrorKind::Database:
        return "sqlite: " + error.detail;
    case AppErrorKind::Io:
        return "io: " + error.detail;
    case AppErrorKind::Message:
        return error.detail;
    }
    return error.detail;
}

std::string app_error_to_string(AppError error)
{
    if (error.kind == AppErrorKind::Message)
        return std::move(error.detail);
    return app_error_text(error);
}

} // namespace vexa::data
