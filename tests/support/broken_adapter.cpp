// A host adapter without store(int), which must not compile: the contract check names the missing member (test host_adapter_contract_checked).
#include "gateway/host_api.h"

class BrokenHost : public MexHost {
 public:
  using MexHost::MexHost;
  void store(double) = delete;
  void store(int) = delete;
};
SHRINKAGE_CHECK_HOST_ADAPTER(BrokenHost);
