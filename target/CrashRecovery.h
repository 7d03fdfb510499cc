#ifndef ZELTO_TARGET_CRASHRECOVERY_H
#define ZELTO_TARGET_CRASHRECOVERY_H

// Keeps LLVM's crash recovery enabled while any instance lives. LLVM's Enable
// and Disable are process-wide switches: counting the users keeps a read that
// ends on one thread from disabling recovery under a read on another.
class CrashRecoveryEnabled {
public:
  CrashRecoveryEnabled();
  ~CrashRecoveryEnabled();
  CrashRecoveryEnabled(const CrashRecoveryEnabled &) = delete;
  CrashRecoveryEnabled &operator=(const CrashRecoveryEnabled &) = delete;
};

#endif
