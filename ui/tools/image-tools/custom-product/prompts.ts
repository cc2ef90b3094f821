// The Chinese instructions sent to the image model: one step prompt per task
// type and, per request, the output requirement of the requested slot.
import type { CustomTaskType } from "./constants";

/** White-background framing. */
export const whiteFraming =
  "白底构图要求：商品主体必须居中并尽量放大，占画布主要区域；以商品最长边为准放大到接近画布 88%-94%，短边必须按商品真实比例自然保留，不要为了填满正方形画布拉伸短边或压缩长边。四周只保留约 3%-5% 安全边距/出血线宽度。不要大面积留白，不要让商品显得很小；同时必须保留完整边缘，不裁切、不压边、不超出画布。";

/** View correction for one view name. */
export function viewCorrection(view: string): string {
  return `视角校正：参考图只用于识别商品结构、材质、颜色和细节；如果参考图是倾斜拍摄、俯拍、仰拍、旋转或广角透视，必须进行几何透视校正，输出为自然${view}正交视角。保持商品真实比例、左右/上下边缘自然对齐，避免梯形变形、拉伸、扭曲、斜切和边缘弯曲。`;
}

/** Only when the pattern comes from an extraction. */
export function extractedPatternNote(patternExtract: boolean): string {
  return patternExtract
    ? "图案输入来自已提取的平面花纹素材，只将该花纹应用到目标商品主体上；不要复制原参考成品的外形、孔位、边框、结构、透视角度或背景。"
    : "";
}

export interface StepPromptInput {
  name: string;
  /** The customisation type's label (basic_custom). */
  type?: string;
  requirement?: string;
  patternExtract?: boolean;
}

function backgroundExtend(name: string): string {
  return `任务模式：background_extend。产品名称：${name}。使用选中的定制产品图 URL 作为输入，只生成 1 张带随机背景的商品效果图。AI 根据产品类型随机选择一个合适的真实背景，例如海边、室内、户外、咖啡厅、办公桌、家居空间等；商品可以由人物穿着、佩戴、手持、使用，也可以自然摆放在场景中。重点展示定制商品在合适环境里的搭配效果。必须保持商品款式、颜色、材质和定制图案一致，定制内容清晰可见。不要生成多张图、拼图、白底棚拍图或无关背景。`;
}

function peopleSceneExtend(name: string): string {
  return `任务模式：people_scene_extend。产品名称：${name}。使用选中的定制产品图 URL 作为输入，只生成 1 张人物使用效果图。AI 必须根据产品类型自适应人物和商品的关系：衣服/鞋帽/包类展示穿着、佩戴或背着效果；杯子展示手持、饮用或桌面使用；手机壳展示手持手机使用；包装盒展示手拿、拆箱或摆放使用；其他商品展示人物自然手持、携带、操作或使用。不要把不适合穿戴的商品硬生成为穿着效果。必须保持商品款式、颜色、材质和定制图案一致，定制内容清晰可见。`;
}

/** The step prompt; the inputs are used as entered, not trimmed. */
export function stepPrompt(taskType: CustomTaskType, input: StepPromptInput): string {
  const name = input.name;
  switch (taskType) {
    case "print_preview":
      return (
        `任务模式：print_preview。产品名称：${name}。这是上传图片中商品主体的正视图校正任务，不是重新设计或重绘商品。执行步骤：1. 先识别并分离上传图中的商品主体，忽略人物、地面、道具和背景；2. 保持主体外轮廓、边缘形状、颜色、材质、纹理、图案位置和细节不变；3. 对主体做旋转、透视和拍摄角度校正，将倾斜、俯拍、仰拍或侧向透视修正为自然正面视图；4. 校正过程中必须保持商品真实长宽比例，只允许等比缩放，不允许重建为新的比例；5. 将校正后的主体等比放入纯白背景画布。地垫、地毯、桌垫、鼠标垫、海报、贴纸、包装盒正面等平面矩形商品，必须保持原本横向或纵向矩形比例，长边仍是长边，短边仍是短边，不能变成正方形、近似正方形或错误比例。` +
        whiteFraming +
        viewCorrection("正面") +
        "不要重新创作商品外形，不要根据画布重新估算主体比例。"
      );
    case "print_4k":
      return (
        `任务模式：print_4k。产品名称：${name}。使用已生成白底预览图 URL 作为输入，只做高清放大和细节增强，保持商品主体、真实长宽比例、角度、构图、外轮廓和边缘一致，不重新设计、不重新裁切、不改变比例，生成 4K 高清白底图。` +
        whiteFraming
      );
    case "pattern_extract":
      return `任务模式：pattern_extract。产品名称：${name}。从用户上传的参考成品图中只提取商品表面的图案、花纹、插画、纹理或装饰内容，生成一张干净的平面图案素材预览。必须去除原商品外形、手机壳边框、摄像头孔位、按键孔、阴影、透视、手、桌面、背景和其他道具；不要复制参考成品的结构、壳型、材质厚度或拍摄角度。图案需要完整、清晰、边缘干净，尽量还原颜色、图案相对位置和重复规律，适合后续贴合到新的目标商品主体上。输出单张居中的图案素材，白底或透明感浅底均可，不要生成最终定制商品效果图。`;
    case "basic_custom":
      return (
        `任务模式：basic_custom。产品名称：${name}。定制类型：${input.type ?? ""}。定制要求：${input.requirement ?? ""}。` +
        extractedPatternNote(input.patternExtract === true) +
        "将用户上传图案自然叠加到商品主体，保持商品结构、颜色、材质和比例不变。本次只生成一张指定视角的单主体定制产品图，不要把正面、侧面、背面拼在同一张图里，不要添加视角标题或说明文字。图案必须清晰贴合商品表面透视和光影。若商品主体参考图存在倾斜、俯拍、仰拍或透视畸变，必须先按目标视角做透视校正，不要把原图的倾斜角度复制到输出图。"
      );
    case "print_background_extend":
    case "background_extend":
      return backgroundExtend(name);
    case "print_people_scene_extend":
    case "people_scene_extend":
      return peopleSceneExtend(name);
  }
}

const outputRules: ReadonlyArray<[string, () => string]> = [
  ["随机背景效果", () => "输出要求：只生成一张带随机背景的效果图。AI 根据产品类型随机选择一个合适的真实背景，例如海边、室内、户外、咖啡厅、办公桌、家居空间等；商品可以由人物穿着、佩戴、手持、使用，也可以自然摆放在场景中。核心是展示定制商品在合适环境里的搭配效果，定制内容清晰可见。"],
  ["人物使用效果", () => "输出要求：只生成一张人物使用效果图。AI 根据产品类型自适应人物和商品的关系：衣服/鞋帽/包类展示穿着、佩戴或背着效果；杯子展示手持、饮用或桌面使用；手机壳展示手持手机使用；包装盒展示手拿、拆箱或摆放使用；其他商品展示人物自然手持、携带、操作或使用。不要把不适合穿戴的商品硬生成为穿着效果。"],
  ["侧面", () => "视角要求：只生成商品侧面视角单张图，商品朝向侧面，展示侧边轮廓和定制内容在可见面的真实透视；画面中只能出现一个侧面视角商品，不要出现正面或背面并列，不要添加文字标签。" + viewCorrection("侧面")],
  ["背面", () => "视角要求：只生成商品背面视角单张图，商品背面正对镜头，展示背部结构和定制内容在背面的实际效果；画面中只能出现一个背面视角商品，不要出现正面或侧面并列，不要添加文字标签。" + viewCorrection("背面")],
  ["正面", () => "视角要求：只生成商品正面视角单张图，商品正面正对镜头，展示定制内容在正面的实际位置和比例；画面中只能出现一个正面视角商品，不要出现侧面或背面并列，不要添加文字标签。" + viewCorrection("正面")],
];

/** The first rule whose key the slot title contains, else the generic single-picture rule. */
export function outputRequirement(slotTitle: string): string {
  const rule = outputRules.find(([key]) => slotTitle.includes(key));
  return rule ? rule[1]() : `输出要求：只生成“${slotTitle}”对应的一张单主体图片，不要做多视角拼图，不要添加标题或说明文字。`;
}

/** What one request sends: the step prompt, a line break, the slot's requirement. */
export function requestPrompt(step: string, slotTitle: string): string {
  return `${step}\n${outputRequirement(slotTitle)}`;
}
