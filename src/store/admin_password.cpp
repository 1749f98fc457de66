/*
 * Recovers the admin password by decrypting its settings entry, from given settings or those
 * read_ui_settings returns; an empty entry skips decryption.
 */
#include "store/admin_password.h"

#include "store/security.h"
#include "store/settings_table.h"

namespace tw {

std::string admin_password_of(const Json& settings) {
    const std::string wrapped = settings::get(settings, settings::MASTER_KEY);
    return wrapped.empty() ? std::string() : decrypt_secret(wrapped);
}

std::string stored_admin_password() {
    return admin_password_of(read_ui_settings());
}

}  // namespace tw
