#pragma once

#include <QString>

namespace pellora::CompanionScopeDirectory {

// The per-account directory below `baseDirectory`: one component, the UUID text made of the first
// 16 bytes of SHA-256("pellora-companion-scope-v1:" + scope). The scope is used exactly as given.
// Creates nothing. Throws CompanionStoreFailure(invalidAccountScope) for an empty scope.
QString path(const QString& baseDirectory, const QString& accountScope);

// Creates `directory` and its missing parents owner-only (0700), and tightens an existing one to
// 0700: the account's files hold article text. Throws FileSystemError.
void createOwnerOnly(const QString& directory);
// As createOwnerOnly, any failure reported as CompanionStoreFailure(persistenceUnavailable).
void prepareOwnerOnly(const QString& directory);

}  // namespace pellora::CompanionScopeDirectory
