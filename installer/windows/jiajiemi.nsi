; SPDX-License-Identifier: MIT
; The Windows installer of jiajiemi: the window, jiajiemi-cli, the licence and the read-me,
; a Start menu shortcut, Explorer's menu for every file, the entry in Apps & features, and an
; uninstaller that removes exactly these again.
;
; For all users (Program Files, HKLM) when run with administrator rights, otherwise for the
; user alone (%LOCALAPPDATA%\Programs\jiajiemi, HKCU). Silent installs choose on the command
; line: setup.exe /S /AllUsers, or setup.exe /S /CurrentUser; /D=FOLDER (last, unquoted)
; gives another folder. The uninstaller takes the choice from where it sits.
;
; Built by scripts/build-windows:
;   makensis -DVERSION=0.1.0 -DFILES=folder-with-the-files -DOUTFILE=setup.exe jiajiemi.nsi
; This file is UTF-8 with a byte-order mark, which makensis needs to read its Chinese texts.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifndef VERSION | FILES | OUTFILE
  !error "define VERSION, FILES and OUTFILE (see the top of this file)"
!endif

!define PRODUCT_NAME "加解密工具"
!define PUBLISHER "jiajiemi developers"
; Keys under HKLM or HKCU, whichever the install mode gives (SHCTX).
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\jiajiemi"
; Explorer's menu for every file: one submenu whose items are the subkeys of its own shell
; key (SubCommands empty), so that the whole menu is one key to remove.
!define MENU_KEY "Software\Classes\*\shell\jiajiemi"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT_NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT_NAME} ${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Copyright (c) 2026 the jiajiemi developers, MIT License"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "jiajiemi"
!define MULTIUSER_USE_PROGRAMFILES64
; The uninstaller finds its mode itself (un.onInit), from the key that names its folder.
!define MULTIUSER_NOUNINSTALL
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\jiajiemi.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Var GivenFolder

Function .onInit
  ; /D=FOLDER sets $INSTDIR before this; the install mode would put its default over it.
  StrCpy $GivenFolder $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $GivenFolder != ""
    StrCpy $INSTDIR $GivenFolder
  ${EndIf}
FunctionEnd

Section "${PRODUCT_NAME}"
  SetOutPath "$INSTDIR"
  File "${FILES}\jiajiemi.exe"
  File "${FILES}\jiajiemi-cli.exe"
  File "${FILES}\LICENSE.txt"
  File "${FILES}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\jiajiemi.exe" "" "" "" SW_SHOWNORMAL "" "${PRODUCT_NAME}"

  ; Player: Explorer starts one process per selected file (up to its limit of 100) instead of
  ; hiding the menu beyond 15 files; the processes hand their files to one window.
  WriteRegStr SHCTX "${MENU_KEY}" "MUIVerb" "${PRODUCT_NAME}"
  WriteRegStr SHCTX "${MENU_KEY}" "SubCommands" ""
  WriteRegStr SHCTX "${MENU_KEY}" "MultiSelectModel" "Player"
  ; The items show in the order of their keys' names.
  WriteRegStr SHCTX "${MENU_KEY}\shell\1-encrypt-or-decrypt" "MUIVerb" "加密或解密…"
  WriteRegStr SHCTX "${MENU_KEY}\shell\1-encrypt-or-decrypt" "MultiSelectModel" "Player"
  WriteRegStr SHCTX "${MENU_KEY}\shell\1-encrypt-or-decrypt\command" "" '"$INSTDIR\jiajiemi.exe" "%1"'
  WriteRegStr SHCTX "${MENU_KEY}\shell\2-change-password" "MUIVerb" "更改密码…"
  WriteRegStr SHCTX "${MENU_KEY}\shell\2-change-password" "MultiSelectModel" "Player"
  WriteRegStr SHCTX "${MENU_KEY}\shell\2-change-password\command" "" '"$INSTDIR\jiajiemi.exe" --change-password "%1"'

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Var ForAllUsers

Function un.onInit
  ; Installed for all users when HKLM's entry names this folder, otherwise for this user.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    StrCpy $ForAllUsers 1
    SetShellVarContext all
  ${Else}
    StrCpy $ForAllUsers 0
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; What the installer made and nothing else: a file the user put into the folder keeps the
  ; folder.
  DeleteRegKey SHCTX "${MENU_KEY}"
  ; Their parents only when empty: made by this install on a profile that had none.
  DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "Software\Classes\*\shell"
  DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "Software\Classes\*"
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\jiajiemi.exe"
  Delete "$INSTDIR\jiajiemi-cli.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; A user's own list may have been made by this install; the machine's belongs to Windows.
  ${If} $ForAllUsers == 0
    DeleteRegKey /ifnosubkeys /ifnovalues HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  ${EndIf}
  ; Last, so that its going says the uninstall is over.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
