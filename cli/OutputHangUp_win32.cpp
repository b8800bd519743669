#include "cli/OutputHangUp.h"

namespace corvella {

// A console or pipe on Windows gives no hang-up without a read or write:
// a failed write ends the copy there.
struct TOutputHangUp::TNative
{
};

TOutputHangUp::TOutputHangUp(int, std::function<void()>) : m_native(std::make_unique<TNative>()) {}

TOutputHangUp::~TOutputHangUp() = default;

} // namespace corvella
