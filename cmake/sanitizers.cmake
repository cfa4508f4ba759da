# The test build runs everything under AddressSanitizer and UndefinedBehaviorSanitizer; a finding
# aborts the test instead of printing and carrying on.
if(VEKDB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
