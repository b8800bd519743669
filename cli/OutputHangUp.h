#pragma once

#include <functional>
#include <memory>

namespace corvella {

// Watches the file descriptor that output goes to for a hang-up: a pipe
// whose reader has gone (listen | head), a terminal or socket that hung up.
// Nothing has to be written to see it, so a quiet network does not keep a
// copy announcing itself for a reader that is gone. onHangUp is called at
// most once, on a thread of its own. Output that cannot hang up (a file,
// /dev/null) is watched for nothing; on Windows nothing is watched, and a
// failed write alone ends the copy.
class TOutputHangUp final
{
public:
    TOutputHangUp(int fd, std::function<void()> onHangUp);
    ~TOutputHangUp();   // stops watching, joins its thread
    TOutputHangUp(const TOutputHangUp &) = delete;
    TOutputHangUp &operator=(const TOutputHangUp &) = delete;

private:
    struct TNative;
    std::unique_ptr<TNative> m_native;
};

} // namespace corvella
