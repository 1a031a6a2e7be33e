; The launcher's installer and uninstaller (NSIS 3, 64-bit Unicode stubs).
;
; Per user, without administrator rights: the game folder "game" lies beside the launcher and
; must be writable by the player, so the launcher goes into the user's own programs folder.
; Started with no arguments over an existing install (what the launcher's self-update does) it
; replaces the launcher there and never touches the game folder.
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
; How long the installer waits for a launcher that is still ending before it asks the user:
; WAIT_ROUNDS rounds of WAIT_STEP_MS.
!define WAIT_ROUNDS 20
!define WAIT_STEP_MS 500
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

Var InstalledVersion   ; the version of an existing install, empty when there is none
Var FinishText
Var DesktopShortcut    ; "1" when /DESKTOPSHORTCUT was given to a silent install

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

; Waits until no program holds the installed launcher's executable: the launcher that started
; this installer may still be ending. The test is an exclusive open for writing, which fails
; while the program runs (its image is mapped) or anyone holds the file open. After
; WAIT_ROUNDS rounds the user is asked: Retry waits again, Cancel stops and leaves the
; installed launcher as it is. A silent run answers Cancel.
!macro WAIT_FOR_LAUNCHER prefix action
Function ${prefix}WaitForLauncher
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${EXE}", i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p.r0'
    ${If} $0 P<> -1
      System::Call 'kernel32::CloseHandle(p r0)'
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
      "${PRODUCT} is still running, so it cannot be ${action}.$\r$\n$\r$\nClose ${PRODUCT}, then click Retry. Cancel stops here and leaves the installed launcher as it is." \
      /SD IDCANCEL IDRETRY retry
    !insertmacro TELL_STDERR "${PRODUCT} is still running, so it cannot be ${action}."
    SetErrorLevel ${EXIT_LAUNCHER_BUSY}
    Pop $1
    Pop $0
    Abort "${PRODUCT} is still running, so it cannot be ${action}."
    retry:
    StrCpy $1 0
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WAIT_FOR_LAUNCHER "" "replaced"
!insertmacro WAIT_FOR_LAUNCHER "un." "removed"

Function .onInit
  StrCpy $DesktopShortcut "0"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOPSHORTCUT" $1
  ${IfNot} ${Errors}
    StrCpy $DesktopShortcut "1"
  ${EndIf}

  ; An existing install is replaced where it is, whatever folder was asked for.
  ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
  ReadRegStr $InstalledVersion HKCU "${UNINST_KEY}" "DisplayVersion"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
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
  ${Else}
    StrCpy $InstalledVersion ""
  ${EndIf}

  StrCpy $FinishText "${PRODUCT} ${VERSION} is installed."
  Call IsWebViewRuntimeInstalled
  Pop $0
  ${If} $0 != 1
    StrCpy $FinishText "$FinishText$\r$\n$\r$\nThe WebView2 Runtime was not found on this computer, and the launcher cannot start without it. Download it from ${RUNTIME_LINK}"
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

  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}"
  ${If} $DesktopShortcut == "1"
    Call CreateDesktopShortcut
  ${EndIf}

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
  RMDir /r "$LOCALAPPDATA\${APP_ID}"

  ; The game's files are large and slow to download again: they go only when the user says so,
  ; never in a quiet uninstall.
  ${If} ${FileExists} "$INSTDIR\game\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also remove the game's files in $INSTDIR\game?$\r$\n$\r$\nKeep them to install the launcher again later without downloading the game again." \
      /SD IDNO IDNO keep_game
    RMDir /r "$INSTDIR\game"
    keep_game:
  ${EndIf}
  ; Removed only when nothing is left in it.
  RMDir "$INSTDIR"
SectionEnd
