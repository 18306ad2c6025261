/*
 * Names each Status after its enumerator for logs; a value outside the enumeration, such as one
 * cast from an integer, gives "Unknown".
 */
#include "platform/status.h"

namespace platform {

const char* StatusName(Status status)
{
    switch (status) {
    case Status::Ok: return "Ok";
    case Status::WouldBlock: return "WouldBlock";
    case Status::TimedOut: return "TimedOut";
    case Status::Stopped: return "Stopped";
    case Status::Closed: return "Closed";
    case Status::Refused: return "Refused";
    case Status::Failed: return "Failed";
    }
    return "Unknown";
}

} // namespace platform
