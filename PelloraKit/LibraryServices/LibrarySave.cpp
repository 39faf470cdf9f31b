/*
 * Supplies the default commit step, which forwards to the context's own save.
 */
#include "PelloraKit/LibraryServices/LibrarySave.h"

#include "platform/records/ModelContext.h"

namespace pellora {

LibrarySave defaultLibrarySave()
{
    return [](ModelContext& context) { context.save(); };
}

}  // namespace pellora
