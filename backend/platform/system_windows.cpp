// Placeholder until the Windows layer lands.
#include "platform/system.hpp"
namespace corvane::platform {}
