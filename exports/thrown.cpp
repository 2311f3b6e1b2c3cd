/*
 * Rethrows the exception being handled so that its type picks the message.
 */
#include "exports/thrown.h"

#include <exception>
#include <new>

namespace dorvik::exports_internal {

Error Thrown(const std::string& path) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base, which would match it too.
    return Error("export " + path + ": out of memory");
  } catch (const std::exception& e) {
    return Error("export " + path + ": " + e.what());
  } catch (...) {
    return Error("export " + path + ": failed");
  }
}

}  // namespace dorvik::exports_internal
