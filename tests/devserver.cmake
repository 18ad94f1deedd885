# Contract tests of the dev server: real HTTP to a server in process or a child process.
add_library(devserver_test_support STATIC support/devserver_client.h support/devserver_client.cpp)
target_include_directories(devserver_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(devserver_test_support PUBLIC devserver_lib Qt6::Core Qt6::Test OpenSSL::Crypto)
target_compile_definitions(devserver_test_support PRIVATE DEVSERVER_BIN="$<TARGET_FILE:cobaltine-devserver>")
add_dependencies(devserver_test_support cobaltine-devserver)

cobaltine_test(test_devserver_auth SOURCES test_devserver_auth.cpp LIBS devserver_test_support)
cobaltine_test(test_devserver_nodes SOURCES test_devserver_nodes.cpp LIBS devserver_test_support Qt6::Gui)
cobaltine_test(test_devserver_uploads SOURCES test_devserver_uploads.cpp LIBS devserver_test_support Qt6::Network)
cobaltine_test(test_devserver_faults SOURCES test_devserver_faults.cpp LIBS devserver_test_support Qt6::Network)
cobaltine_test(test_devserver_imports SOURCES test_devserver_imports.cpp LIBS devserver_test_support PkgConfig::LIBARCHIVE)
