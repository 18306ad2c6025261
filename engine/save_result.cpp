/*
 * Turns the outcome of a file write into a SaveResult; on failure it carries the system's error
 * text, or a fixed text when no errno was given.
 */
#include "engine/save_result.h"

#include "platform/dir_watch.h"

SaveResult SaveResultOf(const std::string& path, bool ok, int error)
{
    if (ok)
        return {path, {}};
    return {path, error != 0 ? platform::ErrorText(error) : std::string("the write failed")};
}
