#pragma once
// The host's protected per-user credential storage: on Linux the Secret
// Service of the desktop keyring, reached through libsecret. Secrets are kept
// under a name of the caller's choosing. Nothing here ever logs or writes a
// secret anywhere else; errors come back as text that holds no secret.
//
// A build without libsecret, or a host without a reachable Secret Service
// (no session bus, no keyring daemon), answers every call as unavailable.

#include <string>

enum class CredentialLookup {
    Found = 0,        // the secret was read
    NotFound = 1,     // the storage answered and holds nothing under the name
    Unavailable = 2,  // the storage could not be reached or refused the request
};

// Stores `secret` under `name`, replacing what was kept there before.
bool StoreCredential(const std::string& name, const std::string& secret, std::string* error = nullptr);

// Reads the secret kept under `name`; `secret` is cleared unless Found.
CredentialLookup LoadCredential(const std::string& name, std::string* secret, std::string* error = nullptr);

// Removes what is kept under `name`. True also when nothing was kept; false
// only when the storage could not be reached.
bool DeleteCredential(const std::string& name, std::string* error = nullptr);
