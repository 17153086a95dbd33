// TLS sessions a server offered for resumption, kept in this process's memory only, one per trust
// setting, host and port. A sync's pull and push each open a connection to the same remote; the
// second one resumes the first one's session instead of a full handshake (certificate chain, its
// verification and the server's signature). A session is handed out once, as TLS 1.3 asks of
// tickets; the resumed connection brings fresh ones.
#pragma once

#include <openssl/ssl.h>

#include <string>

// Lets the context's connections leave the sessions they are offered here. Once per context.
void vaskmereTlsSessionsInstall(SSL_CTX* context);
// Files the connection's future sessions under key and, when one is kept under it, resumes it.
// False when out of memory.
bool vaskmereTlsSessionsOffer(SSL* ssl, const std::string& key);
