; The launcher's installer and uninstaller (NSIS 3, 64-bit Unicode stubs).
;
; Per user, without administrator rights: the game folder "game" lies beside the launcher and
; must be writable by the player, so the launcher goes into the user's own programs folder.
; Started with no arguments over an existing install it replaces the launcher there and never
; touches the game folder. "/D=FOLDER" (last on the command line, unquoted, as NSIS reads it)
; names the folder to install into over the registered one: the launcher's self-update gives its
; own folder, so a launcher that was moved, or a copy elsewhere, is the one replaced.
;
; Defines given by the build (installer/CMakeLists.txt writes them to settings.nsh, which
; makensis gets as -DSETTINGS=...), each of which may also be given on its own with -D:
;   VERSION, VERSION_QUAD  the launcher's version ("1.0.0") and its four-number form
;   PUBLISHER              the publisher name (the signer's name of the launcher's updates)
;   APP_ID                 the application identifier (names the web view's data folder)
;   ICON                   the launcher's icon file
;   LAUNCHER_EXE, LOADER_DLL  the files to install
;   OUTFILE                where the installer is written
;   SIGN_COMMAND           optional: a command that signs the file given as its last argument
;                          in place; it signs the uninstaller before it is packed and the
;                          installer once it is written (scripts/release-windows.sh)
!ifdef SETTINGS
  !include "${SETTINGS}"
!endif
!ifndef VERSION | VERSION_QUAD | PUBLISHER | APP_ID | ICON | LAUNCHER_EXE | LOADER_DLL | OUTFILE
  !error "VERSION, VERSION_QUAD, PUBLISHER, APP_ID, ICON, LAUNCHER_EXE, LOADER_DLL and OUTFILE must be defined"
!endif
!if "${APP_ID}" == ""
  !error "APP_ID must not be empty: the uninstaller removes the folder it names"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "TARNOVEK Launcher"
!define EXE "tarnovek-launcher.exe"
!define LOADER "WebView2Loader.dll"
!define UNINSTALLER "Uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SHORTCUT "${PRODUCT}.lnk"
!define RUNTIME_LINK "https://developer.microsoft.com/microsoft-edge/webview2/"
; How long the installer and the uninstaller wait for a launcher that is still ending before they
; ask the user: WAIT_ROUNDS rounds of WAIT_STEP_MS.
!define WAIT_ROUNDS 20
!define WAIT_STEP_MS 500
; The web view's helper processes: the runtime's program, run with the launcher's data folder.
!define WEBVIEW_HELPER "msedgewebview2.exe"
!define DATA_FOLDER "$LOCALAPPDATA\${APP_ID}"
; Exit codes of a silent run that ends without installing (NSIS itself uses 1 and 2).
!define EXIT_LAUNCHER_BUSY 3
!define EXIT_DOWNGRADE_REFUSED 4
!define EXIT_REPLACE_FAILED 5

!ifdef SIGN_COMMAND
  !finalize '${SIGN_COMMAND} "%1"' = 0
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

Var InstalledVersion   ; the version of the launcher in the install folder, empty when there is none
Var FinishText
Var RuntimeMissing     ; "1" when the WebView2 Runtime was not found
Var DesktopShortcut    ; "1" when /DESKTOPSHORTCUT was given to a silent install
Var WaitMessage        ; why a wait for the launcher gave up

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "This will install ${PRODUCT} ${VERSION} for your user account. \
No administrator rights are needed.$\r$\n$\r$\n\
${PRODUCT} needs the WebView2 Runtime, which current versions of Windows include. \
If it is missing, download it from ${RUNTIME_LINK}$\r$\n$\r$\n\
Click Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderPageOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start TARNOVEK Launcher"
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Create a desktop shortcut"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION CreateDesktopShortcut
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Tells the reason of a failed silent run on the standard error stream when the caller gave the
; installer one (a console or a redirection); a window program started otherwise has none.
!macro TELL_STDERR text
  System::Call 'kernel32::GetStdHandle(i -12) p.r9'
  ${If} $9 P<> 0
  ${AndIf} $9 P<> -1
    StrLen $7 "${text}$\r$\n"
    System::Call 'kernel32::WriteFile(p r9, m "${text}$\r$\n", i r7, *i .r8, p 0)'
  ${EndIf}
!macroend

; Sets `result` to 1 when a program holds the launcher's executable in $INSTDIR, else 0. The
; test is an exclusive open for writing, which fails while the program runs (its image is
; mapped) or anyone holds the file open.
!macro EXE_HELD result
  StrCpy ${result} 0
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${EXE}", i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p.s'
    Pop ${result}
    ${If} ${result} P<> -1
      System::Call 'kernel32::CloseHandle(p ${result})'
      StrCpy ${result} 0
    ${Else}
      StrCpy ${result} 1
    ${EndIf}
  ${EndIf}
!macroend

; Pushes what keeps the installed launcher from being replaced, as the user is told it, or ""
; when nothing does: the launcher that started this installer may still be ending.
Function LauncherBusy
  Push $0
  !insertmacro EXE_HELD $0
  ${If} $0 == 1
    StrCpy $0 "${PRODUCT} is still running, so it cannot be replaced."
  ${Else}
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd

; The same for the uninstaller, which also removes the web view's data folder: every launcher
; (a copy elsewhere uses the same folder) and the web view's helper processes that run with
; that folder must have ended first, or the files they hold would stay. The helpers may
; outlive the launcher's window by a few seconds while they write their data.
Function un.LauncherBusy
  Push $0
  !insertmacro EXE_HELD $0
  ${If} $0 == 1
    StrCpy $0 "${PRODUCT} is still running, so it cannot be removed."
  ${Else}
    Call un.FindLauncherProcess
    Pop $0
  ${EndIf}
  Exch $0
FunctionEnd

; Pushes the message for the first process found that uses the web view's data folder (a
; launcher, or a web view helper with the folder on its command line), or "" when none does.
!define PROCESSENTRY32W_SIZE 568
Function un.FindLauncherProcess
  Push $0  ; the process list
  Push $1  ; one entry of it (PROCESSENTRY32W)
  Push $2  ; more entries
  Push $3  ; process id
  Push $4  ; executable name
  Push $5  ; the message
  StrCpy $5 ""
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p.r0'
  ${If} $0 P<> -1
    System::Alloc ${PROCESSENTRY32W_SIZE}
    Pop $1
    System::Call '*$1(i ${PROCESSENTRY32W_SIZE})'
    System::Call 'kernel32::Process32FirstW(p r0, p r1) i.r2'
    ${DoWhile} $2 <> 0
      ; dwSize, cntUsage, th32ProcessID, (padding), th32DefaultHeapID, th32ModuleID,
      ; cntThreads, th32ParentProcessID, pcPriClassBase, dwFlags, szExeFile
      System::Call '*$1(i, i, i .r3, i, l, i, i, i, i, i, &w260 .r4)'
      ${If} $4 == "${EXE}"
        StrCpy $5 "${PRODUCT} is still running ($4, process $3), so it cannot be removed."
        ${Break}
      ${EndIf}
      ${If} $4 == "${WEBVIEW_HELPER}"
        Push $3
        Call un.UsesDataFolder
        Pop $2
        ${If} $2 == 1
          StrCpy $5 "The web view of ${PRODUCT} is still running ($4, process $3), so ${PRODUCT} cannot be removed."
          ${Break}
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r0, p r1) i.r2'
    ${Loop}
    System::Free $1
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  StrCpy $0 $5
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Pops a process id; pushes 1 when that process's command line names the web view's data
; folder, else 0 (also when it cannot be read). The runtime keeps its data in a folder inside
; the one the launcher gives it, so its helpers are started with "<data folder>\...". The
; command line is read from the process's parameters through its PEB (x64 offsets): the query
; that gives it directly exists only from Windows 8.1 on, and not under Wine.
Function un.UsesDataFolder
  Exch $0  ; the process id, then the answer
  Push $1  ; the process
  Push $2  ; a buffer of ours
  Push $3  ; an address in the process
  Push $4  ; a result
  Push $5  ; the command line's copy
  Push $6  ; the answer
  StrCpy $6 0
  ; PROCESS_QUERY_INFORMATION | PROCESS_VM_READ
  System::Call 'kernel32::OpenProcess(i 0x410, i 0, i r0) p.r1'
  ${If} $1 P<> 0
    ; PROCESS_BASIC_INFORMATION: ExitStatus (and padding), PebBaseAddress, ...: 48 bytes.
    System::Alloc 48
    Pop $2
    System::Call 'ntdll::NtQueryInformationProcess(p r1, i 0, p r2, i 48, p 0) i.r4'
    ${If} $4 = 0
      System::Call '*$2(p, p .r3)'
      IntPtrOp $3 $3 + 0x20  ; PEB.ProcessParameters
      System::Call 'kernel32::ReadProcessMemory(p r1, p r3, p r2, p 8, p 0) i.r4'
      ${If} $4 <> 0
        System::Call '*$2(p .r3)'
        IntPtrOp $3 $3 + 0x70  ; RTL_USER_PROCESS_PARAMETERS.CommandLine, a UNICODE_STRING
        System::Call 'kernel32::ReadProcessMemory(p r1, p r3, p r2, p 16, p 0) i.r4'
      ${EndIf}
      ${If} $4 <> 0
        ; Length in bytes, MaximumLength, (padding), Buffer
        System::Call '*$2(&i2 .r4, &i2, i, p .r3)'
        IntOp $4 $4 & 0xFFFF
        ; Zeroed and two bytes longer, so the copy ends with a null character.
        IntOp $5 $4 + 2
        System::Alloc $5
        Pop $5
        System::Call 'kernel32::ReadProcessMemory(p r1, p r3, p r5, p r4, p 0) i.r4'
        ${If} $4 <> 0
          System::Call 'shlwapi::StrStrIW(p r5, w "${DATA_FOLDER}\") p.r4'
          ${If} $4 P<> 0
            StrCpy $6 1
          ${EndIf}
        ${EndIf}
        System::Free $5
      ${EndIf}
    ${EndIf}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  StrCpy $0 $6
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Pops a folder and removes it with everything in it, except that a junction or other link in
; it is never entered: it is removed as a link (RMDir without /r), and what it points to stays.
; RMDir /r follows such links and would empty their targets wherever they are. A link that
; cannot be removed (Wine cannot remove one to a folder that holds files) stays, and so does
; the folder around it.
!define FILE_ATTRIBUTE_DIRECTORY 0x10
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
Function un.RemoveTree
  Exch $0  ; the folder
  Push $1  ; the search
  Push $2  ; an entry's name
  Push $3  ; its attributes
  Push $4
  System::Call 'kernel32::GetFileAttributesW(w "$0") i.r3'
  IntOp $4 $3 & ${FILE_ATTRIBUTE_REPARSE_POINT}
  ${If} $3 = -1
    ; Nothing there.
  ${ElseIf} $4 <> 0
    RMDir "$0"
  ${Else}
    FindFirst $1 $2 "$0\*"
    ${DoWhile} $2 != ""
      ${If} $2 != "."
      ${AndIf} $2 != ".."
        System::Call 'kernel32::GetFileAttributesW(w "$0\$2") i.r3'
        IntOp $4 $3 & ${FILE_ATTRIBUTE_DIRECTORY}
        ${If} $3 = -1
          ; Gone meanwhile.
        ${ElseIf} $4 <> 0
          Push "$0\$2"
          Call un.RemoveTree
        ${Else}
          ; A file, or a link to one: Delete removes the link, not its target.
          Delete "$0\$2"
        ${EndIf}
      ${EndIf}
      FindNext $1 $2
    ${Loop}
    FindClose $1
    RMDir "$0"
  ${EndIf}
  ${If} ${FileExists} "$0\*.*"
    DetailPrint "Kept $0: it still holds files, or is a link that could not be removed."
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Waits until nothing keeps the launcher busy (<prefix>LauncherBusy). After WAIT_ROUNDS rounds
; the user is asked: Retry waits again, Cancel stops and leaves the installed launcher as it is.
; A silent run answers Cancel.
!macro WAIT_FOR_LAUNCHER prefix
Function ${prefix}WaitForLauncher
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    Call ${prefix}LauncherBusy
    Pop $0
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    ${If} $1 == 0
      DetailPrint "Waiting for ${PRODUCT} to close..."
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 < ${WAIT_ROUNDS}
      Sleep ${WAIT_STEP_MS}
      ${Continue}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "$0$\r$\n$\r$\nClose ${PRODUCT}, then click Retry. Cancel stops here and leaves the installed launcher as it is." \
      /SD IDCANCEL IDRETRY retry
    !insertmacro TELL_STDERR "$0"
    SetErrorLevel ${EXIT_LAUNCHER_BUSY}
    StrCpy $WaitMessage "$0"
    Pop $1
    Pop $0
    Abort "$WaitMessage"
    retry:
    StrCpy $1 0
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WAIT_FOR_LAUNCHER ""
!insertmacro WAIT_FOR_LAUNCHER "un."

Function .onInit
  StrCpy $DesktopShortcut "0"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOPSHORTCUT" $1
  ${IfNot} ${Errors}
    StrCpy $DesktopShortcut "1"
  ${EndIf}

  ; A folder named with "/D=" is the one installed into; otherwise an existing install is
  ; replaced where it is registered, whatever folder was asked for.
  ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
  Call FolderGiven
  Pop $1
  ${If} $1 != 1
  ${AndIf} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}

  ; The version already in that folder: the registered one's from its entry, a launcher's
  ; elsewhere (moved, or a copy) from its executable.
  StrCpy $InstalledVersion ""
  Push $0
  Call IsInstallFolder
  Pop $1
  ${If} $1 == 1
    ReadRegStr $InstalledVersion HKCU "${UNINST_KEY}" "DisplayVersion"
  ${ElseIf} ${FileExists} "$INSTDIR\${EXE}"
    ClearErrors
    ${GetFileVersion} "$INSTDIR\${EXE}" $InstalledVersion
    ${If} ${Errors}
      StrCpy $InstalledVersion "0"
    ${EndIf}
  ${EndIf}
  ${If} $InstalledVersion != ""
    ${VersionCompare} "$InstalledVersion" "${VERSION}" $1
    ${If} $1 == 1
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "${PRODUCT} $InstalledVersion is installed, which is newer than this version (${VERSION}).$\r$\n$\r$\nReplace it with the older version?" \
        /SD IDNO IDYES downgrade
      !insertmacro TELL_STDERR "${PRODUCT} $InstalledVersion is installed, which is newer than this version (${VERSION}); nothing was changed."
      SetErrorLevel ${EXIT_DOWNGRADE_REFUSED}
      Quit
      downgrade:
    ${EndIf}
  ${EndIf}

  StrCpy $FinishText "${PRODUCT} ${VERSION} is installed."
  Call IsWebViewRuntimeInstalled
  Pop $0
  StrCpy $RuntimeMissing 0
  ${If} $0 != 1
    StrCpy $RuntimeMissing 1
    StrCpy $FinishText "$FinishText$\r$\n$\r$\nThe WebView2 Runtime was not found on this computer, and the launcher cannot start without it. Download it from ${RUNTIME_LINK}"
  ${EndIf}
FunctionEnd

; Pops a folder; pushes 1 when it is $INSTDIR, however either is written (letter case, short
; names, a trailing backslash: the folder that "/D=" names comes from the running launcher's
; path, the registered one from an earlier install), else 0.
Function IsInstallFolder
  Exch $0  ; the folder, then the answer
  Push $1  ; its long name
  Push $2  ; $INSTDIR's long name
  Push $3
  ${If} $0 == ""
    StrCpy $0 0
  ${Else}
    ; A folder that does not exist (yet) keeps its name as it is.
    System::Call 'kernel32::GetLongPathNameW(w r0, w .r1, i ${NSIS_MAX_STRLEN}) i.r3'
    ${If} $3 = 0
      StrCpy $1 $0
    ${EndIf}
    System::Call 'kernel32::GetLongPathNameW(w "$INSTDIR", w .r2, i ${NSIS_MAX_STRLEN}) i.r3'
    ${If} $3 = 0
      StrCpy $2 $INSTDIR
    ${EndIf}
    StrCpy $3 $1 1 -1
    ${If} $3 == "\"
      StrCpy $1 $1 -1
    ${EndIf}
    StrCpy $3 $2 1 -1
    ${If} $3 == "\"
      StrCpy $2 $2 -1
    ${EndIf}
    ; NSIS compares strings without regard to letter case, as Windows compares names.
    ${If} $1 == $2
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Pushes 1 when the command line names the install folder with "/D=", else 0. NSIS has already
; put that folder into $INSTDIR and cut "/D=" off $CMDLINE, so the process's own command line is
; read.
Function FolderGiven
  Push $0
  Push $1
  System::Call 'kernel32::GetCommandLineW() t .r0'
  ClearErrors
  ${GetOptionsS} $0 "/D=" $1
  ${If} ${Errors}
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; A launcher that cannot start is not offered to be started: "Start TARNOVEK Launcher" stays
; unticked while the finish text says the runtime is missing.
Function FinishPageShow
  ${If} $RuntimeMissing == 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ${EndIf}
FunctionEnd

; Pushes 1 when the WebView2 Runtime is registered for the machine or for this user (its
; version value "pv" is set and not 0.0.0.0), else 0.
Function IsWebViewRuntimeInstalled
  Push $0
  StrCpy $0 ""
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}" "pv"
  SetRegView lastused
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

Function SkipFolderPageOnUpgrade
  ${If} $InstalledVersion != ""
    Abort
  ${EndIf}
FunctionEnd

Function CreateDesktopShortcut
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${EXE}"
FunctionEnd

; The launcher's files are replaced together and never left half replaced: both new files are
; first written beside the old ones ("<name>.new"), then each old file is renamed to
; "<name>.old" and the new one takes its name; the old ones are deleted only once both new
; ones are in place. On any failure the old files get their names back.
!macro STAGE_FILE source name
  ClearErrors
  File "/oname=${name}.new" "${source}"
  ${If} ${Errors}
    Push "cannot write $INSTDIR\${name}.new"
    Call ReplaceFailed
  ${EndIf}
!macroend

!macro SWAP_FILE name
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\${name}"
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
  ${EndIf}
  ${IfNot} ${Errors}
    Rename "$INSTDIR\${name}.new" "$INSTDIR\${name}"
  ${EndIf}
  ${If} ${Errors}
    Push "cannot put the new $INSTDIR\${name} in place"
    Call ReplaceFailed
  ${EndIf}
!macroend

!macro RESTORE_FILE name
  ${If} ${FileExists} "$INSTDIR\${name}.old"
    Delete "$INSTDIR\${name}"
    Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
  ${EndIf}
  Delete "$INSTDIR\${name}.new"
!macroend

Function ReplaceFailed
  Exch $0
  !insertmacro RESTORE_FILE "${EXE}"
  !insertmacro RESTORE_FILE "${LOADER}"
  DetailPrint "Installation stopped: $0"
  !insertmacro TELL_STDERR "Installation stopped: $0. The installed launcher was left as it was."
  SetErrorLevel ${EXIT_REPLACE_FAILED}
  Abort "Installation stopped: $0"
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  Call WaitForLauncher
  ; Leftovers of an interrupted earlier run; one that cannot go would spoil a restore.
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\${LOADER}.old"
  Delete "$INSTDIR\${LOADER}.new"
  ${If} ${FileExists} "$INSTDIR\${EXE}.old"
  ${OrIf} ${FileExists} "$INSTDIR\${LOADER}.old"
    Push "cannot delete the leftovers of an earlier installation in $INSTDIR"
    Call ReplaceFailed
  ${EndIf}
  !insertmacro STAGE_FILE "${LAUNCHER_EXE}" "${EXE}"
  !insertmacro STAGE_FILE "${LOADER_DLL}" "${LOADER}"
  !insertmacro SWAP_FILE "${EXE}"
  !insertmacro SWAP_FILE "${LOADER}"
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\${LOADER}.old"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} $DesktopShortcut == "1"
    Call CreateDesktopShortcut
  ${EndIf}

  ; The Start-menu shortcut and the uninstall entry name one install: this one, unless the
  ; registered folder still holds a launcher of its own and this is a copy elsewhere, which is
  ; replaced in place and leaves them to that install. A launcher that was moved takes them.
  ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
  Push $0
  Call IsInstallFolder
  Pop $1
  ${If} $0 != ""
  ${AndIf} $1 != 1
  ${AndIf} ${FileExists} "$0\${EXE}"
    DetailPrint "$0 stays the registered install of ${PRODUCT}."
    Return
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}"

  ; The launcher's own files only: the game folder below is not counted.
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Call un.WaitForLauncher
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${LOADER}"
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\${LOADER}.new"
  Delete "$INSTDIR\${LOADER}.old"
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKCU "${UNINST_KEY}"
  ; The web view's data folder (cookies, cache, local storage of the launcher's page).
  Push "${DATA_FOLDER}"
  Call un.RemoveTree

  ; The game's files are large and slow to download again: they go only when the user says so,
  ; never in a quiet uninstall.
  ${If} ${FileExists} "$INSTDIR\game\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also remove the game's files in $INSTDIR\game?$\r$\n$\r$\nKeep them to install the launcher again later without downloading the game again." \
      /SD IDNO IDNO keep_game
    Push "$INSTDIR\game"
    Call un.RemoveTree
    keep_game:
  ${EndIf}
  ; Removed only when nothing is left in it.
  RMDir "$INSTDIR"
SectionEnd
