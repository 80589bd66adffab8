/*
 * Declares the names under which other code reaches the texts, while constants.cpp holds each
 * value once. A changed value therefore needs only that source file compiled again, plus a new
 * link. A new constant needs an entry in both files: one declared here but not defined there fails
 * at link time as soon as it is used. The patterns are plain strings, so whoever uses one builds
 * the regular expression and picks its options.
 */
#pragma once
// Shared text constants of the agent, grouped by what they name. Values are exact:
// leading and trailing blanks and line feeds are part of them.
#include <QString>
#include <QStringList>

// CommonConstants
extern const QString VEK_INSTALL_ROOT;
// Takes the place of a password in text meant for display: "VELMPASSWORD=abc" becomes
// "VELMPASSWORD=<********>". Its fixed length also hides how long the password was.
extern const QString MASKED_SECRET;
extern const QString URL_WITH_CREDENTIALS_PATTERN;
extern const QString DEFAULT_STAGING_DIRECTORY_NAME;
extern const QString SERVER_GENERATION_PATTERN;
extern const QString PRODUCT_NAME_PATTERN;

// DataFileNames
extern const QString AGENT_DEFAULTS_FILE;
// Relative to a directory that the user of the name supplies; the constant itself does not fix
// one.
extern const QString TASK_SETTINGS_DEFAULTS_FILE;
extern const QString MESSAGE_REGISTRY_FILE;
extern const QString REGISTER_SEQUENCE_FILE;

// BlobToolCommands
extern const QString REDFISH_OP_POST;
extern const QString REDFISH_OP_GET;
extern const QString REDFISH_OP_PATCH;
extern const QString REDFISH_OP_DELETE;
extern const QString REDFISH_OP_PUT;
extern const QString REDFISH_OP_DOWNLOAD;
extern const QString REDFISH_OP_BLOB;
// The directory alone, for building other paths in it; REST_TOOL_PATH is the complete path of the
// program.
extern const QString REST_TOOL_DIRECTORY;
extern const QString REST_TOOL_PATH;
extern const QString REST_TOOL_POST;
extern const QString REST_TOOL_GET;
extern const QString REST_TOOL_PATCH;
extern const QString REST_TOOL_DELETE;
extern const QString REST_TOOL_PUT;
extern const QString REST_TOOL_BLOB;
extern const QString REST_TOOL_DOWNLOAD;
// The option without its value, which the caller supplies.
extern const QString REST_TOOL_OUTDIR_OPTION;
extern const QString REST_TOOL_PAYLOAD_NAME;

// NamespaceNames
extern const QString AGENT_NAMESPACE;
extern const QString SETTINGS_NAMESPACE;
extern const QString SYSTEM_INVENTORY_NAMESPACE;
extern const QString SERVER_SETTINGS_NAMESPACE;
extern const QString BASELINE_SETTINGS_NAMESPACE;
extern const QString PL_TASK_SETTINGS_NAMESPACE;
extern const QString TASK_SETTINGS_NAMESPACE;
extern const QString UPDATE_TASK_QUEUE_NAMESPACE;

// RestUris
extern const QString TASK_QUEUE_EXPANDED_URI;
// Already carries a query, so a further parameter would have to be joined with "&", not "?".
extern const QString COMPONENT_REPOSITORY_EXPANDED_URI;
// The component repository collection; its entries are below it.
extern const QString COMPONENT_REPOSITORY_URI;
extern const QString REDFISH_ROOT_URI;
// The segment has no closing slash and so also matches where it is the last part of an address.
// The prefix form requires the slash, which rules out longer names such as "/talvvekx".
extern const QString AGENT_URI_SEGMENT;
extern const QString AGENT_URI_PREFIX;
extern const QString SERVER_SETTINGS_URI_SEGMENT;
extern const QString SERVER_SETTINGS_URI_PREFIX;
extern const QString TASK_QUEUE_URI;
extern const QString CERTIFICATE_AUTHENTICATION_URI;

// JsonKeys
extern const QString JSON_CERTIFICATE_LOGIN_ENABLED;
extern const QString JSON_STRICT_CAC_MODE_ENABLED;
extern const QString JSON_LINKS;
extern const QString JSON_VIRTUAL_MEDIA;
extern const QString JSON_MEDIA_TYPES;
extern const QString JSON_INSERTED;
extern const QString JSON_MEMBER;
// Differs from JSON_MEMBER by one letter, and JSON keys are matched exactly. Mixing them up
// compiles and simply finds no value.
extern const QString JSON_MEMBERS;
// Member count of a Redfish collection (the update task queue among them).
extern const QString JSON_MEMBERS_COUNT;
extern const QString JSON_RESOURCES;
extern const QString JSON_HREF;
extern const QString JSON_TYPE;
extern const QString JSON_REGISTER_SEQUENCE;
extern const QString JSON_OEM;
// In Redfish this key holds a resource's own address, and the entries of a collection use the same
// key for their links. JSON_HREF is a different key, so a reader that accepts both forms has to
// look for each.
extern const QString JSON_ODATA_ID;
extern const QString JSON_ODATA_TYPE;
extern const QString JSON_ODATA_CONTEXT;
extern const QString JSON_EXTENDED_INFO;
extern const QString JSON_MESSAGE_ID;
extern const QString JSON_OEM_MAKER;
extern const QString JSON_MANAGER;
extern const QString JSON_EXTERNAL_MANAGER;
extern const QString CLOUD_MANAGER_NAME;
extern const QString CONTROLLER_VERSION_PATTERN;

// UpdateResultNames
extern const QString RESULT_UPDATE_FAILED;
// Results are texts, not an enumeration, so the compiler cannot notice a case that a chain of
// comparisons forgets. A new result has to be followed through the code that compares them.
extern const QString RESULT_SUCCESS_FEEDBACK;
extern const QString RESULT_SUCCESS;
extern const QString RESULT_SYSTEM_RESET_REQUIRED;
extern const QString RESULT_DEVICE_RESET_REQUIRED;
extern const QString RESULT_ALREADY_UP_TO_DATE;
extern const QString RESULT_REPOSITORY_UNAVAILABLE;
extern const QString RESULT_NOT_APPLICABLE;
extern const QString RESULT_BAD_PARAMETER;
extern const QString RESULT_INVALID_OS;
extern const QString RESULT_INVALID_FILE;
extern const QString RESULT_RESET_REQUIRED;
extern const QString RESULT_CANCELLED;
extern const QString RESULT_DEPENDENCY_FAILURE;
extern const QString RESULT_INTERNAL_ERROR;
extern const QString RESULT_TPM_OVERRIDE_ENABLED;
// Result of a queued update that finds another update of the same item already running.
extern const QString RESULT_ALREADY_IN_PROGRESS;

// PackageToolConstants
extern const QString COMPONENT_SILENT_OPTIONS;
extern const QString ESXCLI_COMPONENT_REMOVE;
// The start of a command line that is complete only once the name of the VIB is added after a
// blank.
extern const QString ESXCLI_VIB_REMOVE;
extern const QString EXECUTE_COMPONENT_STEP;
extern const QString TESSARA_SHARE_DIRECTORY;
extern const QString COMPONENT_LOG_FILE;
extern const QString COMPONENT_DIRECTORY;
extern const QString ESXCLI_SOURCES_COMPONENT_LIST;
extern const QString ESXCLI_COMPONENT_GET;
extern const QString INSTALL_LOG_HEADER;
// Starts and ends with a line feed, as the header does, so the log text between the two stays on
// lines of its own even if it lacks a final line feed.
extern const QString INSTALL_LOG_FOOTER;
extern const QString INSTALL_LOG_MISSING;

// SignatureCheckConstants
extern const QString SHA512_CHECK_COMMAND;
extern const QString SHA512_EXTENSION;
extern const QString TAR_TOUCH_OPTION;
extern const QString DORN_WORD;
extern const QString QUORL_WORD;
extern const QString RPM_COMMAND;
extern const QString RPM_IMPORT_OPTION;
extern const QString TAR_COMMAND;
extern const QString TAR_EXTRACT_OPTIONS;
extern const QString RPM_CHECKSIG_OPTION;
extern const QString RPM_QUERY_PACKAGE_INFO_OPTION;
// Lists all installed packages and takes no name, whereas RPM_QUERY_OPTION asks about the package
// named after it.
extern const QString RPM_QUERY_OPTION;
extern const QString RPM_QUERY_ALL_OPTION;
extern const QString IMPORTED_KEYS_FILE;
extern const QString GPG_PUBKEY_PACKAGE;
// Group 1 is the package path. After the colon a character is accepted only where "NOT OK" does
// not begin, and [\s\S] lets the text span lines. "a.rpm: digests signatures OK" matches and gives
// "a.rpm". "a.rpm: digests OK" fails for lack of the word "signatures", and "a.rpm: digests
// SIGNATURES NOT OK" fails at the lookahead. The anchors refer to the whole text unless the
// multiline option is set.
extern const QString CHECKSIG_OK_PATTERN;

// EngineConstants
extern const QString TALVDORN_EXECUTABLE;
extern const QString DORN_EXECUTABLE;
extern const QString GATHERLOGS_SCRIPT;
extern const QString TALVONCFG_EXECUTABLE;
extern const QString TALVDORN_DROP_TABLE_EXECUTABLE;
extern const QString TALVDORN_MIGRATION_EXECUTABLE;
extern const QString DORN_DROP_TABLE_EXECUTABLE;
extern const QString DORN_MIGRATION_EXECUTABLE;
extern const QString TALVONCFG_LIBRARY;
extern const QString DORN_BUILD_FILE_PATTERN;
extern const QString DORN_OPTION_INPUTFILEENC;
extern const QString DORN_OPTION_IGNORE_WARNINGS;
extern const QString DORN_OPTION_VERSION;
extern const QString DORN_OPTION_OVERRIDEDB;
extern const QString DORN_OPTION_TPMBYPASS;
extern const QString DORN_OPTION_IGNORE_TPM;
// Opens the target block of an input file that INPUT_FILE_END closes; the square brackets are part
// of both texts.
extern const QString INPUT_FILE_TARGETS;
extern const QString INPUT_FILE_HOST_LOCALHOST;
extern const QString INPUT_FILE_USE_CURRENT_CREDENTIAL;
extern const QString INPUT_FILE_END;
extern const QString INPUT_FILE_VELM_USERNAME;
extern const QString INPUT_FILE_VELM_PASSWORD;
// Staging, deploying and verifying have a name each, so the input file of one step does not
// overwrite another's in the same directory.
extern const QString STAGE_INPUT_FILE;
extern const QString DEPLOY_INPUT_FILE;
extern const QString VERIFY_INPUT_FILE;
extern const QString DORN_PRODUCT_NAME;
extern const QString DORN_TEMP_DIRECTORY;

// CommandFileConstants
extern const QString HELP_FILE;
extern const QString CONFIGURATION_SECTION;
extern const QString EXPORTED_INVENTORY_FILE;
extern const QString VEK_PROGRAM_NAME;
extern const QString VERIFY_SWITCH;
extern const QString BIOS_ACTUATOR_PATTERN;
extern const QString LOCAL_STORAGE_ACTUATOR_PATTERN;
extern const QString LOCAL_STORAGE_ACTUATOR;
extern const QString BIOS_ACTUATOR;
// Belongs to the archive name without a number. For "biosActuatorZIP2", appending ".sig" gives a
// different name from this one.
extern const QString BIOS_ACTUATOR_SIGNATURE;
extern const QString LOCAL_STORAGE_ACTUATOR_SIGNATURE;
// The configure command: the signature folder, the interpreter of the configuration scripts
// (a fixed path, never looked up on PATH) and the shipped allow-list of signer fingerprints.
extern const QString CONFIGURE_SIGNATURE_FOLDER;
extern const QString CONFIGURE_INTERPRETER;
extern const QString CONFIGURE_SIGNERS_FILE;
// DeploymentStates: the twelve request states in their order. "Idle" is a state too,
// but not one of the list.
extern const QStringList DeploymentStateList;
extern const QString DEPLOYMENT_STATE_IDLE;

// ReleaseVersion: the agent's own release.
extern const QString VEK_RELEASE_VERSION;        // "4.6.0"
extern const QString VEK_RELEASE_VERSION_DOTTED; // "4.6.0." (service version, version directory)
extern const QString VEK_BUILD_VERSION;          // version text of the log banners
