# The key-store tests of test_providers once more, against a real Secret
# Service: gnome-keyring on a private D-Bus session (run-with-keyring.sh).
if(TARGET test_providers)
  add_test(NAME providers_keyring
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/providers/run-with-keyring.sh $<TARGET_FILE:test_providers>)
  set_tests_properties(providers_keyring PROPERTIES TIMEOUT 300)
endif()
