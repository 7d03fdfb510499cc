# ZELTO_SANITIZE: everything built here, the library, the tests and the C hosts
# they run, is built with AddressSanitizer and UndefinedBehaviorSanitizer.

option(ZELTO_SANITIZE
       "Build the library, the tests and their hosts with ASan and UBSan" OFF)
if(ZELTO_SANITIZE)
  # The vptr check needs type information that LLVM's libraries are built
  # without; the function-type check reads the 8 bytes before a called
  # function, which for JIT-compiled code lie outside its page.
  set(sanitizers -fsanitize=address,undefined -fno-sanitize=vptr,function)
  # Line tables give reports their source lines and inlined frames.
  add_compile_options(${sanitizers} -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(${sanitizers})
endif()
