// The keys of the message security steps: the gateway's public key, loaded once per process,
// and the merchants' private keys, cached per merchant ID for the life of the process.
// Every function may be called from any thread.
#pragma once

#include "fields.h"
#include "security.h"

namespace orv {

// Loads key/pgcert.pem of fields.moduleDirectory into the process-wide gateway key, once per
// process; a failure leaves it unloaded, so the next transaction tries again. 9231-9233.
int LoadGatewayKey(const TransactionFields& fields);

// The process-wide gateway key; nullptr until LoadGatewayKey succeeds.
EVP_PKEY* GatewayKey();

// Gives fields.merchantKey its own reference to the cached key of fields.mid, loading it on
// the first request for that merchant ID. Concurrent first requests for one merchant load its
// files once; a failed load caches nothing. Returns LoadMerchantKey's code. The cache keeps a
// salted verifier of the phrase that loaded the key (never the phrase) and compares
// fields.admin with it in constant time on every hit: a wrong phrase gives 9109, as a load
// would, and a hit touches no file.
int GetMerchantKey(TransactionFields& fields);

// Reads the key files of fields.mid under fields.moduleDirectory, unlocking them with
// fields.admin; touches no cache. A merchant ID that could leave the key directory gives 9105
// before any file is touched. 9101-9109, 9301, 9302.
int LoadMerchantKey(const TransactionFields& fields, EvpPkeyPtr& merchantKey);

}  // namespace orv
