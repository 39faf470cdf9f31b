// The container's account file ("account.json"): any bytes read as an account, never a crash or an
// error; what reads as an account writes back to a file that reads as the same account.
#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "platform/cloud/CloudAccount.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz::scratchDirectory() + QStringLiteral("/account.json");
    fuzz::put(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const CloudAccount account = CloudAccount::read(path);
    if (account.status == CloudAccountStatus::available)
        PELLORA_FUZZ_CHECK(CloudAccount::isValidUserRecordName(account.userRecordName));
    else
        PELLORA_FUZZ_CHECK(account.userRecordName.isEmpty());
    // The writer takes whatever the reader gives (a CloudError here is a fault, and crashes).
    const QString again = fuzz::scratchDirectory() + QStringLiteral("/account-again.json");
    CloudAccount::write(again, account);
    PELLORA_FUZZ_CHECK(CloudAccount::read(again) == account);
    return 0;
}
