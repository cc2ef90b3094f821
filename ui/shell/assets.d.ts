declare module "*.svg" {
  const src: string;
  export default src;
}
declare module "*.css";
