// The resolvers that give bodies to the declarations intrinsic requests
// leave behind.

#include "Resolvers.h"
#include "ArmNeonResolver.h"
#include "FloatApproximations.h"
#include "IntrinsicBodies.h"
#include "SleefResolver.h"

#include <array>

namespace {

constexpr std::array<ModuleResolver, 4> Resolvers = {
    resolveFloatApproximation, resolveIntrinsicBody, resolveSleefFunction,
    resolveArmNeonFunction};
// The Sleef Injection pass offers declarations up to the SLEEF resolver.
constexpr size_t SleefInjectionResolverCount = 3;

} // namespace

llvm::ArrayRef<ModuleResolver> getModuleResolvers() { return Resolvers; }

llvm::ArrayRef<ModuleResolver> getSleefInjectionResolvers() {
  return llvm::ArrayRef<ModuleResolver>(Resolvers).take_front(
      SleefInjectionResolverCount);
}
