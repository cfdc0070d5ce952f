<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>OpenImageDialog</name>
    <message>
        <source>一般图像文件 (*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.avi;*.mpg;*.wmv)</source>
        <translation>All supported images (*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.avi;*.mpg;*.wmv)</translation>
    </message>
    <message>
        <source>所有文件 (*.*)</source>
        <translation>All files (*.*)</translation>
    </message>
    <message>
        <source>Windows视频 (*.avi)</source>
        <translation>Windows Video (*.avi)</translation>
    </message>
    <message>
        <source>无法读取此文件</source>
        <translation>This file cannot be read</translation>
    </message>
</context>
<context>
    <name>TfrmSplash</name>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>Tmainform</name>
    <message>
        <source>下一步 &gt;&gt;</source>
        <translation>Next &gt;&gt;</translation>
    </message>
    <message>
        <source>图像文件已经合成到文件: [%1]中, 其中 %2 个文件无法读取, 没有生成页面.点击[再来一个]按钮制作其它文档. </source>
        <translation>The images have been combined into the file [%1]; %2 of the files could not be read and gave no page. Click [Another one] to make another document. </translation>
    </message>
    <message>
        <source>所选图像文件已经成功合成到文件: [%1]中.点击[再来一个]按钮制作其它文档. </source>
        <translation>The selected images have been combined into the file [%1]. Click [Another one] to make another document. </translation>
    </message>
    <message>
        <source>下列文件无法读取，没有生成页面：
</source>
        <translation>These files could not be read and gave no page:
</translation>
    </message>
    <message>
        <source>下列文件只读取了一部分，页面不完整：
</source>
        <translation>Only part of these files could be read; their pages are incomplete:
</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>没有一个文件生成页面, 没有写入文件: [%1].</source>
        <translation>None of the files gave a page; nothing was written to [%1].</translation>
    </message>
    <message>
        <source>输出格式</source>
        <translation>Output format</translation>
    </message>
    <message>
        <source>选择输出文件格式 (Adobe PDF or PostScript), 点击 &apos;下一步&apos; 按钮设置其它参数.</source>
        <translation>Choose the output file format (Adobe PDF or PostScript), then click &apos;Next&apos; to set the other parameters.</translation>
    </message>
    <message>
        <source> 关于</source>
        <translation> About</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>参数</source>
        <translation>Parameters</translation>
    </message>
    <message>
        <source>设置输出文件参数, 点击 &apos;下一步&apos;  按钮添加图片.</source>
        <translation>Set the output file parameters, then click &apos;Next&apos; to add pictures.</translation>
    </message>
    <message>
        <source>输出文件名:</source>
        <translation>Output file name:</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>页面尺寸:</source>
        <translation>Page size:</translation>
    </message>
    <message>
        <source>压缩:</source>
        <translation>Compression:</translation>
    </message>
    <message>
        <source>页面</source>
        <translation>Pages</translation>
    </message>
    <message>
        <source>添加图像文件, 点击 &apos;下一步&apos; 按钮立即生成. </source>
        <translation>Add image files, then click &apos;Next&apos; to create the document. </translation>
    </message>
    <message>
        <source>图像文件: </source>
        <translation>Image files: </translation>
    </message>
    <message>
        <source>添加图像文件</source>
        <translation>Add image files</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>全部删除</source>
        <translation>Delete all</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>来自扫描仪...</source>
        <translation>From scanner...</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>添加图像:  </source>
        <translation>Add images:  </translation>
    </message>
    <message>
        <source>再来一个&gt;&gt;</source>
        <translation>Another one&gt;&gt;</translation>
    </message>
</context>
</TS>
