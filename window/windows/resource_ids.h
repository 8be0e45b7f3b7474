// SPDX-License-Identifier: MIT
// The numbers of the Windows window's dialog templates and controls, shared by dialogs.rc
// and the code that finds the controls: #defines alone, as the resource compiler reads it.
#pragma once

// The one-file window.
#define IDD_MAIN 100
#define IDC_FILE_LABEL 101      /* 标签1 */
#define IDC_FILE_NAME 102       /* 文件名编辑框 */
#define IDC_BROWSE 103          /* 浏览按钮 */
#define IDC_PASSWORD_LABEL 104  /* 标签2 */
#define IDC_PASSWORD 105        /* 密码编辑框 */
#define IDC_ENCRYPT 106         /* 加密 */
#define IDC_DECRYPT 107         /* 解密 */

// 确认密码.
#define IDD_CONFIRM_PASSWORD 200
#define IDC_CONFIRM_LABEL 201
#define IDC_CONFIRM_PASSWORD 202  /* 确认密码编辑框 */

// The progress box of a command at work (进度框); its 取消 is IDCANCEL.
#define IDD_PROGRESS 300
#define IDC_PROGRESS_TEXT 301
#define IDC_PROGRESS_BAR 302

// 批量加解密, the batch view; the labels stand before their controls, which readers name by
// them, and the order is the order of Tab.
#define IDD_BATCH 400
#define IDC_BATCH_FOLDER 401          /* 文件夹标签 */
#define IDC_BATCH_LIST_LABEL 402      /* 文件列表标签 */
#define IDC_BATCH_LIST 403            /* 文件列表 */
#define IDC_BATCH_SUMMARY 404         /* 汇总标签 */
#define IDC_BATCH_PASSWORD_LABEL 405  /* 密码标签 */
#define IDC_BATCH_PASSWORD 406        /* 密码编辑框 */
#define IDC_BATCH_OUT_LABEL 407       /* 保存到标签 */
#define IDC_BATCH_OUT 408             /* 保存到编辑框 */
#define IDC_BATCH_BROWSE 409          /* 保存到浏览按钮 */
#define IDC_BATCH_PROGRESS 410        /* 进度条 */
#define IDC_BATCH_CURRENT 411         /* 当前文件标签 */
#define IDC_BATCH_ENCRYPT 412         /* 加密 */
#define IDC_BATCH_DECRYPT 413         /* 解密 */
#define IDC_BATCH_CANCEL 414          /* 取消 */

// 更改密码; its 确定 and 取消 are IDOK and IDCANCEL.
#define IDD_CHANGE_PASSWORD 500
#define IDC_CHANGE_FILE_TITLE 501      /* 文件标题 */
#define IDC_CHANGE_FILE 502            /* 文件标签 */
#define IDC_OLD_PASSWORD_LABEL 503     /* 原密码标签 */
#define IDC_OLD_PASSWORD 504           /* 原密码编辑框 */
#define IDC_NEW_PASSWORD_LABEL 505     /* 新密码标签 */
#define IDC_NEW_PASSWORD 506           /* 新密码编辑框 */
#define IDC_CONFIRM_NEW_LABEL 507      /* 确认新密码标签 */
#define IDC_CONFIRM_NEW_PASSWORD 508   /* 确认新密码编辑框 */
#define IDC_CHANGE_PROGRESS 509        /* 进度条 */
