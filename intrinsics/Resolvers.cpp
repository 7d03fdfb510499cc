// The resolvers that give bodies to the declarations intrinsic requests
// leave behind.

#include "Resolvers.h"
#include "ArmNeonResolver.h"
#include "FloatApproximations.h"
#include "IntrinsicBodies.h"

#include <array>

llvm::ArrayRef<ModuleResolver> getModuleResolvers() {
  // Each family takes its place in the order of the header as it is added.
  static const std::array<ModuleResolver, 3> Resolvers = {
      resolveFloatApproximation, resolveIntrinsicBody, resolveArmNeonFunction};
  return Resolvers;
}
