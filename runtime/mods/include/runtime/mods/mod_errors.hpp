// Result codes of opening mod packages, loading mods and linking mod code,
// each with a fixed English text.
#pragma once

#include <cstdint>
#include <string>

namespace runtime::mods {

// The Good value is zero, so a value-initialised code reads as success. The other enumerators take
// consecutive numbers from their position, so inserting one in the middle renumbers those after
// it.
enum class ModOpenError : std::uint32_t {
    Good = 0,
    ModDoesNotExist,
    NotFileOrFolder,
    FileReadError,
    InvalidZipFile,
    ManifestMissing,
    ManifestParseFailed,
    ManifestSchemaInvalid,
    ManifestFieldTypeIncorrect,
    ConfigSchemaFieldMissing,
    ConfigSchemaFieldTypeIncorrect,
    ConfigSchemaDefaultInvalid,
    VersionStringInvalid,
    MinimumVersionStringInvalid,
    DependencyStringInvalid,
    ManifestFieldMissing,
    DuplicateModFound,
    DifferentGame,
    DisableDependencyInvalid,
    HiddenDependencyInvalid,
    DuplicateEnumStrings,
};

// Separate from ModOpenError: a package that opened well can still fail here, for instance on a
// dependency.
enum class ModLoadError : std::uint32_t {
    Good = 0,
    GameInvalid,
    NewerProjectVersionRequired,
    DependencyMissing,
    DependencyVersionWrong,
    CodeLoadFailed,
    RomPatchConflict,
    RomPatchInvalid,
};

// Covers the code part of a mod: its symbols and binary, its libraries, and its imports, hooks and
// replacements.
enum class CodeModLoadError : std::uint32_t {
    Good = 0,
    InternalError,
    SymbolsWithoutBinary,
    BinaryWithoutSymbols,
    SymbolFileParseFailed,
    DependencyNotInManifest,
    OfflineLibraryLoadFailed,
    LibraryLoadFailed,
    NativeExportNotFound,
    RecompileFailed,
    ReferenceSymbolMissing,
    ImportNotFound,
    CallbackEventNotFound,
    ReplacedFunctionMissing,
    HooksUnavailable,
    HookedFunctionMissing,
    FunctionNotHookable,
    ReplacementNotFound,
    PatchedByBaseConflict,
    ModConflict,
    DuplicateExports,
    OfflineFunctionHooked,
    ApiVersionMissing,
    ApiVersionUnsupported,
    FileTooLarge,
};

// The scoped enum type picks the overload, since equal numbers differ in meaning: 1 is
// ModDoesNotExist, GameInvalid or InternalError. Only the code is passed, so a key or value at
// fault must be reported separately.
std::string error_to_string(ModOpenError error);
std::string error_to_string(ModLoadError error);
std::string error_to_string(CodeModLoadError error);

}  // namespace runtime::mods
