// How one server session ended.
#pragma once

#include "core/error.hpp"

#include <string>
#include <utility>

namespace quarrix {

struct SessionOutcome {
    enum class Kind {
        Ended,  // the tunnel ran and stopped; the supervisor reconnects
        Fatal,  // the handshake failed in a way that retrying cannot mend
    };
    Kind kind = Kind::Ended;
    std::string message;  // Fatal: shown to the user

    static SessionOutcome ended() { return {Kind::Ended, {}}; }
    static SessionOutcome fatal(std::string message) { return {Kind::Fatal, std::move(message)}; }
};

// A session reports an outcome, or fails with an error that is worth retrying.
using SessionResult = Result<SessionOutcome>;

}  // namespace quarrix
