// Names of the hosted service that the engine's client credentials speak to: the token's issuer,
// the page where a public key is registered, and the host labels of the token's audience.
#pragma once

inline constexpr const char* kCredsIssuer = "vaskharbor.example";
inline constexpr const char* kCredsLoginPage = "https://vaskharbor.example/settings/credentials";
// A remote host "<engine label>.rest" has the audience "<general label>.rest".
inline constexpr const char* kCredsEngineApiLabel = "vaskmere-remoteapi";
inline constexpr const char* kCredsGeneralApiLabel = "remoteapi";
