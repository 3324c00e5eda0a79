#include "front/credential_store.h"

#ifdef KORVANE_HAVE_LIBSECRET
#include <libsecret/secret.h>

#include <cstring>
#endif

namespace {

void SetError(std::string* error, const char* text) {
    if (error) *error = text ? text : "unknown error";
}

#ifdef KORVANE_HAVE_LIBSECRET

// Every entry of the program carries the schema name and one attribute,
// "name", so other applications' entries never match ours.
const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "org.velmarch.Korvane";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "name";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Takes the GError's text (D-Bus and keyring messages, never a secret) and
// frees it.
void TakeError(GError* e, std::string* error) {
    SetError(error, e ? e->message : nullptr);
    if (e) g_error_free(e);
}

#endif

}  // namespace

bool StoreCredential(const std::string& name, const std::string& secret, std::string* error) {
#ifdef KORVANE_HAVE_LIBSECRET
    std::string label = "Korvane: " + name;
    GError* e = nullptr;
    gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &e, "name", name.c_str(), nullptr);
    if (ok && !e) return true;
    TakeError(e, error);
    return false;
#else
    (void)name;
    (void)secret;
    SetError(error, "this build has no access to the host's credential storage");
    return false;
#endif
}

CredentialLookup LoadCredential(const std::string& name, std::string* secret, std::string* error) {
    if (secret) secret->clear();
#ifdef KORVANE_HAVE_LIBSECRET
    GError* e = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &e, "name", name.c_str(), nullptr);
    if (e) {
        if (found) secret_password_free(found);
        TakeError(e, error);
        return CredentialLookup::Unavailable;
    }
    if (!found) return CredentialLookup::NotFound;
    if (secret) secret->assign(found);
    // Wipes the library's copy before freeing it.
    secret_password_free(found);
    return CredentialLookup::Found;
#else
    (void)name;
    SetError(error, "this build has no access to the host's credential storage");
    return CredentialLookup::Unavailable;
#endif
}

bool DeleteCredential(const std::string& name, std::string* error) {
#ifdef KORVANE_HAVE_LIBSECRET
    GError* e = nullptr;
    // False without an error means nothing matched, which is success here.
    secret_password_clear_sync(Schema(), nullptr, &e, "name", name.c_str(), nullptr);
    if (!e) return true;
    TakeError(e, error);
    return false;
#else
    (void)name;
    SetError(error, "this build has no access to the host's credential storage");
    return false;
#endif
}
